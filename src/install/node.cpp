// The bot's own Node.js: decided before its packages are installed, installed from npm's
// registry when the machine's node falls short, and kept with the bot.
#include "install/node.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bot/runtime.h"
#include "install/nodeneed.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kLookupLimit{30};
constexpr std::chrono::seconds kInstallLimit{600};

bool answersVersion(const std::string& dir, const SemVer& version) {
  const auto got = nodeVersionAt(platform::joinPath(dir, "bin"));
  return got && *got == version;
}

// The ranges that version does not meet (all of them without a version).
std::vector<std::string> unmet(const std::vector<std::string>& ranges,
                               const std::optional<SemVer>& version) {
  std::vector<std::string> out;
  for (const auto& r : ranges) {
    const auto range = parseRange(r);
    if (!version || !range || !satisfies(*version, *range)) out.push_back(r);
  }
  return out;
}

void keep(const std::string& dir, const botRuntimeRecord& record) {
  if (auto failed = writeBotRuntime(dir, record)) {
    logWarn("Botun Node.js seçimi kaydedilemedi: " + *failed);
  }
}

constexpr std::string_view kWithSystem = "; sistemdeki Node.js ile devam ediliyor.";

}  // namespace

std::string runtimeRoot(std::optional<std::string_view> xdgDataHome, std::string_view home) {
  std::string base;
  if (xdgDataHome && !xdgDataHome->empty() && (*xdgDataHome)[0] == '/') {
    base = std::string(*xdgDataHome);
  } else {
    base = platform::joinPath(home.empty() ? std::string_view("/root") : home, ".local/share");
  }
  return platform::joinPath(base, "tavlon/node");
}

std::string runtimeRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  return runtimeRoot(xdg != nullptr ? std::optional<std::string_view>(xdg) : std::nullopt,
                     home != nullptr ? home : "");
}

runtimeInstall installNodeRuntime(const SemVer& version, std::string_view arch,
                                  const std::string& root, const platform::ProgressSink& sink) {
  runtimeInstall out;
  const std::string v = semverText(version);
  out.dir = platform::joinPath(root, v);
  std::error_code ec;
  if (fs::is_directory(out.dir, ec) && answersVersion(out.dir, version)) {
    out.reused = true;
    return out;
  }
  fs::create_directories(root, ec);
  if (ec) {
    out.error = root + ": " + ec.message();
    return out;
  }
  // The scratch folder sits beside the final one, so that moving it into place is a rename.
  std::string scratch = platform::joinPath(root, "." + v + ".part-XXXXXX");
  if (mkdtemp(scratch.data()) == nullptr) {
    out.error = scratch + ": " + std::strerror(errno);
    return out;
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{scratch};

  const std::string package = "node-linux-" + std::string(arch);
  // npm checks the tarball against the integrity its registry lists; --ignore-scripts keeps
  // anything in the package from running before its node has been asked for its version.
  const runResult r = run({"npm", "install", "--prefix", scratch, "--no-save", "--no-package-lock",
                           "--ignore-scripts", "--no-audit", "--no-fund", package + "@" + v},
                          scratch, {}, kInstallLimit, {sink, false});
  if (!r.ok) {
    out.error = firstNonEmpty({platform::trim(r.stderr), platform::trim(r.stdout),
                               "npm kod " + std::to_string(r.exitCode) + " ile bitti"});
    return out;
  }
  const std::string unpacked = platform::joinPath(scratch, "node_modules/" + package);
  if (!answersVersion(unpacked, version)) {
    out.error = "Kurulan node, sürüm olarak " + v + " demedi";
    return out;
  }
  // A folder of that version that does not answer is a broken earlier install of ours.
  if (fs::symlink_status(out.dir, ec).type() != fs::file_type::not_found) {
    fs::remove_all(out.dir, ec);
  }
  fs::rename(unpacked, out.dir, ec);
  if (ec) out.error = out.dir + ": " + ec.message();
  return out;
}

void settleBotNode(const std::string& dir, NodeChoice choice, std::string_view machine) {
  const std::optional<std::string> arch = nodeArch(machine);
  nodeNeed need;
  std::optional<SemVer> system;
  bool falls = false;
  releaseList releases;
  withSpinner("Botun istediği Node.js sürümü belirleniyor...",
              [&](const platform::ProgressSink& sink) {
                need = findNodeNeed(dir, kLookupLimit, sink);
                if (need.unknown || need.ranges.empty()) return;
                system = nodeVersionAt();
                falls = !unmet(need.ranges, system).empty();
                if (falls && arch && choice != NodeChoice::System) {
                  releases = findNodeReleases(*arch, kLookupLimit, sink);
                }
              });
  botRuntimeRecord record;
  record.known = !need.unknown;
  record.required = need.ranges;
  if (need.unknown) {
    logWarn("Botun istediği Node.js sürümü anlaşılamadı (" + *need.unknown + ")" +
            std::string(kWithSystem));
    return keep(dir, record);
  }
  if (!falls || choice == NodeChoice::System) return keep(dir, record);
  const std::string wanted = rangesText(unmet(need.ranges, system));
  if (!arch) {
    logWarn("Bu makinenin mimarisi (" + std::string(machine) + ") için npm'de Node.js paketi yok" +
            std::string(kWithSystem));
    return keep(dir, record);
  }
  if (releases.error) {
    logWarn("Node.js sürümleri npm'den alınamadı (" + *releases.error + ")" +
            std::string(kWithSystem));
    return keep(dir, record);
  }
  const std::optional<SemVer> chosen = chooseNodeVersion(releases.versions, need.ranges);
  if (!chosen) {
    logWarn("Botun istediği Node.js " + rangesText(need.ranges) +
            " ile uyumlu bir sürüm yayımlanmamış" + std::string(kWithSystem));
    return keep(dir, record);
  }
  const std::string v = semverText(*chosen);
  if (choice == NodeChoice::Ask &&
      !confirm("Bu bot Node.js " + wanted + " istiyor, sistemdeki " +
                   (system ? semverText(*system) : std::string("yok")) +
                   ". Bot için ayrı bir Node.js " + v + " kurulsun mu?",
               true)) {
    return keep(dir, record);
  }
  runtimeInstall installed;
  withSpinner("Node.js " + v + " kuruluyor...", [&](const platform::ProgressSink& sink) {
    installed = installNodeRuntime(*chosen, *arch, runtimeRoot(), sink);
  });
  if (installed.error) {
    crossLine(" Node.js " + v + " kurulamadı");
    logCommandError(*installed.error);
    logWarn("Sistemdeki Node.js ile devam ediliyor.");
    return keep(dir, record);
  }
  checkLine(" Node.js " + v + (installed.reused ? " zaten kurulu: " : " kuruldu: ") +
            installed.dir);
  record.runtime = installed.dir;
  keep(dir, record);
}
