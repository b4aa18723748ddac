// The bot's packages: npm install in the install folder, and npm's reports of packages that
// want a newer Node.js than the machine has.
#include <chrono>

#include "bot/runtime.h"
#include "install/noderange.h"
#include "install/steps.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

constexpr std::chrono::seconds kNpmLimit{600};

// One warning line per package that wants a newer node than the one npm found, at most three.
void warnOldNode(const std::vector<engineReport>& reports) {
  constexpr std::size_t kShown = 3;
  for (std::size_t i = 0; i < reports.size() && i < kShown; ++i) {
    const auto& r = reports[i];
    logWarn("Node.js " + r.current + " bu bot için eski olabilir: " + r.package + " Node.js " +
            r.required + " istiyor");
  }
  if (reports.size() > kShown)
    logWarn("ve " + std::to_string(reports.size() - kShown) + " paket daha");
}

}  // namespace

bool installDependencies(const std::string& dir, bool fromLockfile) {
  const BotRuntime runtime = botRuntime(dir);
  if (runtime.error) {
    crossLine(" Botun Node.js'i kullanılamıyor: " + *runtime.error);
    return false;
  }
  runResult result;
  withSpinner("Bağımlılıklar kuruluyor... bu biraz sürebilir",
              [&](const platform::ProgressSink& sink) {
                // npm is a node script: with the bot's runtime first on PATH it runs under that
                // node too, and so do the packages' install scripts.
                result = run({"npm", fromLockfile ? "ci" : "install", "--no-audit", "--no-fund"},
                             dir, runtimeEnv(runtime.bin), kNpmLimit, {sink});
              });
  if (result.ok) {
    checkLine(" Bağımlılıklar kuruldu");
    warnOldNode(unsupportedNodeEngines(result.stderr + "\n" + result.stdout));
    return true;
  }
  if (stopRequested()) {
    crossLine(" Bağımlılık kurulumu kesildi");
    return false;
  }
  crossLine(" Bağımlılık kurulumu başarısız (kod " + std::to_string(result.exitCode) + ")");
  logCommandError(firstNonEmpty(
      {platform::trim(result.stderr), platform::trim(result.stdout), "Bilinmeyen kurulum hatası"}));
  return false;
}

std::vector<engineReport> unsupportedNodeEngines(std::string_view output) {
  // npm 7 and later print each report as an object, one field a line:
  //   npm WARN EBADENGINE Unsupported engine {
  //   npm WARN EBADENGINE   package: 'mineflayer@4.23.0',
  //   npm WARN EBADENGINE   required: { node: '>=22' },
  //   npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }
  //   npm WARN EBADENGINE }
  const auto quoted = [](std::string_view line, std::string_view key) -> std::string {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return {};
    const auto open = line.find('\'', at + key.size());
    const auto close = open == std::string_view::npos ? open : line.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
  };
  std::vector<engineReport> reports;
  engineReport current;
  bool inside = false;
  for (const auto& raw : platform::splitLines(output)) {
    const std::string_view line = platform::trimView(raw);
    const auto tag = line.find("EBADENGINE");
    if (tag == std::string_view::npos) continue;
    const std::string_view body = platform::trimView(line.substr(tag + 10));
    if (body.rfind("Unsupported engine", 0) == 0) {
      inside = true;
      current = {};
    } else if (inside && body.rfind("package:", 0) == 0) {
      current.package = quoted(body, "package:");
      // name@version; a scoped name starts with its own '@'.
      const auto version = current.package.rfind('@');
      if (version != std::string::npos && version > 0) current.package.resize(version);
    } else if (inside && body.rfind("required:", 0) == 0) {
      current.required = quoted(body, "node:");
    } else if (inside && body.rfind("current:", 0) == 0) {
      current.current = quoted(body, "node:");
      if (!current.current.empty() && current.current[0] == 'v') current.current.erase(0, 1);
    } else if (inside && body == "}") {
      inside = false;
      bool seen = false;
      for (const auto& r : reports) seen = seen || r.package == current.package;
      // npm escapes control characters, not bidirectional ones; a report holding what no
      // package name or range does is not shown at all.
      const bool shown = rangeCharacters(current.package) && rangeCharacters(current.required) &&
                         rangeCharacters(current.current);
      if (!current.package.empty() && !current.required.empty() && !seen && shown) {
        reports.push_back(current);
      }
    }
  }
  return reports;
}
