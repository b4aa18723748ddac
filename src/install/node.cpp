// The bot's own Node.js: decided before its packages are installed, installed from npm's
// registry when the machine's node falls short, and kept with the bot.
#include "install/node.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "bot/runtime.h"
#include "install/nodeneed.h"
#include "sys/heldpath.h"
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

// Makes folder and the missing folders above it writable by their user alone, whatever the
// umask (create_directories would leave them open to the group under 002).
std::optional<std::string> makeFolders(const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  const std::string parent = fs::path(folder).parent_path().string();
  if (parent != folder) {
    if (auto why = makeFolders(parent)) return why;
  }
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return folder + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// Takes the write bits of group and others from everything in folder that is not a link.
std::optional<std::string> closeToOthers(const std::string& folder) {
  std::error_code ec;
  const auto close = [&](const fs::path& p) {
    fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    ec);
    return !ec;
  };
  if (!close(folder)) return folder + ": " + ec.message();
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec) && !close(it->path())) return it->path().string() + ": " + ec.message();
  }
  if (ec) return folder + ": " + ec.message();
  return std::nullopt;
}

// The newest runtime kept under runtimeRoot() that meets every range, that may run the bot and
// answers with its version: its version and folder. Those refused are never run.
std::optional<std::pair<std::string, std::string>> keptRuntime(
    const std::vector<std::string>& ranges) {
  const std::string root = runtimeRoot();
  std::vector<SemVer> fitting;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto v = parseSemVer(it->path().filename().string());
    if (!v || !v->pre.empty() || semverText(*v) != it->path().filename().string() ||
        !unmet(ranges, v).empty()) {
      continue;
    }
    fitting.push_back(*v);
  }
  std::sort(fitting.begin(), fitting.end(),
            [](const SemVer& a, const SemVer& b) { return compareSemVer(a, b) > 0; });
  for (const auto& v : fitting) {
    const std::string folder = platform::joinPath(root, semverText(v));
    if (!runtimeRefusal(folder) && answersVersion(folder, v)) return {{semverText(v), folder}};
  }
  return std::nullopt;
}

constexpr std::string_view kWithSystem = "; sistemdeki Node.js ile devam ediliyor.";

}  // namespace

runtimeInstall installNodeRuntime(const SemVer& version, std::string_view arch,
                                  const std::string& root, const platform::ProgressSink& sink) {
  runtimeInstall out;
  const std::string v = semverText(version);
  out.dir = platform::joinPath(root, v);
  std::error_code ec;
  if (auto why = makeFolders(root)) {
    out.error = *why;
    return out;
  }
  // Nothing is run, removed or put in place under a folder that others could change.
  struct stat rootStatus {};
  if (auto why = platform::notOwnedReason(root, rootStatus)) {
    out.error = *why;
    return out;
  }
  if (fs::is_directory(out.dir, ec) && !runtimeRefusal(out.dir) &&
      answersVersion(out.dir, version)) {
    out.reused = true;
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
  // npm unpacks under the user's umask; the runtime goes first on PATH, so nobody else may
  // write to any of it.
  if (auto why = closeToOthers(unpacked)) {
    out.error = *why;
    return out;
  }
  // A folder of that version that does not answer, or that others could change, is a broken
  // earlier install of ours.
  if (fs::symlink_status(out.dir, ec).type() != fs::file_type::not_found) {
    fs::remove_all(out.dir, ec);
  }
  fs::rename(unpacked, out.dir, ec);
  if (ec) {
    out.error = out.dir + ": " + ec.message();
  } else if (auto why = runtimeRefusal(out.dir)) {
    out.error = *why;
    fs::remove_all(out.dir, ec);
  }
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
  const auto declined = [&](const std::string& v) {
    return choice == NodeChoice::Ask &&
           !confirm("Bu bot Node.js " + wanted + " istiyor, sistemdeki " +
                        (system ? semverText(*system) : std::string("yok")) +
                        ". Bot için ayrı bir Node.js " + v + " kurulsun mu?",
                    true);
  };
  if (releases.error) {
    const std::string why = "Node.js sürümleri npm'den alınamadı (" + *releases.error + ")";
    const auto kept = keptRuntime(need.ranges);
    if (!kept) {
      logWarn(why + std::string(kWithSystem));
      return keep(dir, record);
    }
    if (declined(kept->first)) return keep(dir, record);
    logWarn(why + "; önceden kurulan Node.js " + kept->first + " kullanılıyor: " + kept->second);
    record.runtime = kept->second;
    return keep(dir, record);
  }
  const std::optional<SemVer> chosen = chooseNodeVersion(releases.versions, need.ranges);
  if (!chosen) {
    logWarn("Botun istediği Node.js " + rangesText(need.ranges) +
            " ile uyumlu bir sürüm yayımlanmamış" + std::string(kWithSystem));
    return keep(dir, record);
  }
  const std::string v = semverText(*chosen);
  if (declined(v)) return keep(dir, record);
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
