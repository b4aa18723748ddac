// Clearing the install folder before the bot is cloned into it: every check and the removal go
// through descriptors held from one walk of its path, and bilgiler.yml is copied out first.
#include "install/clearing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bot/stop.h"
#include "settings.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "sys/tree.h"
#include "ui/ui.h"

namespace {

constexpr std::chrono::seconds kGitConfigLimit{15};
// bilgiler.yml is carried over whole; one larger than this is not ours to hold in memory.
constexpr std::size_t kMaxKeptBytes = 4 << 20;

// True when a and b are one file.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The protected folders again, reached through links or bind mounts: the root, HOME and the
// folders above it (their links followed), and any folder right below the root.
std::optional<std::string> physicalRefusal(const platform::HeldPath& held,
                                           const std::string& home) {
  if (!held.dir.valid()) return std::nullopt;
  std::string above = platform::cleanPath(home);
  for (;;) {
    struct stat st;
    if (stat(above.c_str(), &st) == 0 && sameFile(st, held.entry)) {
      return removalRefusal(above, home, "/");
    }
    if (above == "/") break;
    above = platform::joinPath(above, "..");
  }
  struct stat root, parent;
  if (stat("/", &root) == 0 && fstat(held.base.get(), &parent) == 0 && sameFile(root, parent)) {
    return topLevelRefusal(held.path);
  }
  return std::nullopt;
}

// A git work tree whose origin is the bot's repository: an earlier install of this bot. Read
// from the file alone, so nothing that the folder holds gets to run: git starts in the held
// folder, and GIT_DIR keeps it from taking that folder for a repository of its own.
bool isOurInstall(const platform::HeldPath& held) {
  struct stat st;
  if (fstatat(held.dir.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  runOptions inFolder;
  inFolder.dirFd = held.dir.get();
  const runResult origin =
      run({"git", "config", "--file", ".git/config", "--get", "remote.origin.url"}, {},
          {{"GIT_DIR", "/dev/null"}}, kGitConfigLimit, inFolder);
  return origin.ok && platform::trim(origin.stdout) == kRepoURL;
}

// Why nothing may be removed below the held folder (a mount point in it, the current folder
// in it, a part that cannot be looked at), with "hiçbir şey silinmedi"; nullopt when all of it
// may go.
std::optional<std::string> lookBeforeRemoving(const platform::HeldPath& held,
                                              const std::string& cwd) {
  const std::string& path = held.path;
  const platform::FileRead mounts =
      platform::readRegularFile("/proc/self/mountinfo", std::size_t{64} << 20);
  if (mounts.status != platform::FileRead::Status::Ok) {
    return "/proc/self/mountinfo okunamadı (" + mounts.reason + "); hiçbir şey silinmedi.";
  }
  if (const auto below = platform::mountPointsBelow(mounts.content, path); !below.empty()) {
    return below.front() + " başka bir dosya sisteminin bağlama noktası ve " + path +
           " içinde; hiçbir şey silinmedi.";
  }
  if (const auto fault = platform::findOtherFileSystem(held.dir.get(), path)) {
    if (fault->otherFileSystem) {
      return fault->path + " başka bir dosya sisteminde ve " + path +
             " içinde; hiçbir şey silinmedi.";
    }
    return fault->path + ": " + fault->reason + "; hiçbir şey silinmedi.";
  }
  const std::string here = platform::cleanPath(cwd);
  if (!cwd.empty() && here.size() > path.size() &&
      here.compare(0, path.size() + 1, path + "/") == 0) {
    return "Çalışma dizini (" + here + ") " + path +
           " içinde; onu silmemek için başka bir dizinden çalıştırın. Hiçbir şey silinmedi.";
  }
  return std::nullopt;
}

// What is kept of the configuration in a folder about to be cleared: its bilgiler.yml, or the
// copy an earlier clearing kept; empty when there is neither.
struct KeptConfig {
  std::optional<std::string> content;
  std::optional<std::string> refusal;  // it is there but cannot be read: clear nothing
};

KeptConfig keepConfig(const platform::HeldPath& held) {
  KeptConfig kept;
  for (const char* name : {"bilgiler.yml", "bilgiler.yml.bak"}) {
    const std::string file = platform::joinPath(held.path, name);
    platform::FileRead read = platform::readRegularFileAt(held.dir.get(), name, kMaxKeptBytes);
    switch (read.status) {
      case platform::FileRead::Status::Ok:
        kept.content = std::move(read.content);
        return kept;
      case platform::FileRead::Status::TooLarge:
        kept.refusal = file + " saklanamadı: 4 MiB sınırından büyük; hiçbir şey silinmedi.";
        return kept;
      case platform::FileRead::Status::NotRegular:
        continue;  // a folder or a link of that name holds no accounts of ours
      case platform::FileRead::Status::Failed:
        if (read.error == ENOENT || read.error == ELOOP) continue;  // none, or a link
        kept.refusal = file + " saklanamadı: " + read.reason + "; hiçbir şey silinmedi.";
        return kept;
    }
  }
  return kept;
}

void refuseClearing(std::string_view reason) {
  crossLine(" Dizin temizlenemedi");
  logError(reason);
}

// The folder that keeps copies of bilgiler.yml outside any install: HOME/.local/state/tavlon,
// made 0700 where missing.
std::optional<std::string> copiesFolder(const std::string& home, std::string& error) {
  std::string folder = platform::cleanPath(home);
  for (const char* part : {".local", "state", "tavlon"}) {
    folder = platform::joinPath(folder, part);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = folder + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    error = folder + " bu kullanıcının bir dizini değil";
    return std::nullopt;
  }
  return folder;
}

// Writes content to a new file (0600) in the copies folder, named by the time; its path, or
// nullopt with error set. Never inside the tree at installPath, which is about to go.
std::optional<std::string> saveAccountsCopy(const std::string& content, const std::string& home,
                                            const std::string& installPath, std::string& error) {
  const auto folder = copiesFolder(home, error);
  if (!folder) return std::nullopt;
  char* real = realpath(folder->c_str(), nullptr);
  const std::string physical = real != nullptr ? real : *folder;
  std::free(real);
  char* install = realpath(installPath.c_str(), nullptr);
  const std::string tree = install != nullptr ? install : installPath;
  std::free(install);
  if (physical == tree || physical.compare(0, tree.size() + 1, tree + "/") == 0) {
    error = *folder + " kurulum dizininin içinde";
    return std::nullopt;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char stamp[32] = "";
  if (localtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  for (int k = 1; k <= 100; ++k) {
    const std::string file =
        platform::joinPath(*folder, std::string("bilgiler-") + stamp +
                                        (k == 1 ? "" : "-" + std::to_string(k)) + ".yml");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = file + ": " + std::strerror(errno);
      return std::nullopt;
    }
    const bool ok = platform::writeAll(fd, content) && fsync(fd) == 0;
    const int why = errno;
    close(fd);
    if (!ok) {
      unlink(file.c_str());
      error = file + ": " + std::strerror(why);
      return std::nullopt;
    }
    return file;
  }
  error = *folder + ": aynı saniyede çok fazla kopya";
  return std::nullopt;
}

// Stops each bot of this user that runs from path, one line each; false (after the line of
// clearing's failure) when one of them would not stop.
bool stopBotsRunningIn(const std::string& path) {
  for (const auto& name : botsRunningFrom(path)) {
    stopOutcome out;
    withSpinner("Bu dizinden çalışan bot durduruluyor (screen: " + name + ")...",
                [&] { out = endBot(name); });
    if (!out.done()) {
      refuseClearing("Bu dizinden çalışan bot durdurulamadı (screen: " + name +
                     (out.survivors.empty() ? "" : ", " + pidList(out.survivors)) +
                     "); hiçbir şey silinmedi.");
      return false;
    }
    checkLine(" Bu dizinden çalışan bot durduruldu (screen: " + name + ")");
  }
  return true;
}

}  // namespace

std::optional<clearedDir> clearInstallDir(const std::string& typed, const std::string& cwd,
                                          ClearPolicy policy) {
  const char* env = std::getenv("HOME");
  // Without HOME, the folder defaultDir stands in with.
  const std::string home = env != nullptr && *env != '\0' ? env : "/root";
  // The operator's own links above the folder are taken as they are now, once, and only those
  // that nobody else can have put there; from here on every step walks without following any,
  // so a link that appears meanwhile stops the step.
  std::string error;
  const auto resolved = platform::resolveParents(typed, error);
  if (!resolved) {
    refuseClearing(error + "; hiçbir şey silinmedi.");
    return std::nullopt;
  }
  const std::string& path = *resolved;
  if (path != typed) logInfo("Kurulum dizininin gerçek yolu: " + path);
  if (path == "/") {
    refuseClearing(removalRefusal(path, home, cwd).value_or(""));
    return std::nullopt;
  }
  auto held = platform::holdPath(path, error);
  if (!held) {
    refuseClearing(error + "; hiçbir şey silinmedi.");
    return std::nullopt;
  }
  clearedDir cleared{std::move(*held), std::nullopt};
  const platform::HeldPath& at = cleared.held;
  if (!at.exists) return cleared;

  auto refusal = removalRefusal(typed, home, cwd);
  if (!refusal) refusal = removalRefusal(path, home, cwd);
  if (!refusal) refusal = physicalRefusal(at, home);
  const bool folder = at.dir.valid();
  const bool ours = !refusal && folder &&
                    (platform::holdsNothing(at.dir.get()).value_or(false) || isOurInstall(at));
  if (!refusal && !ours && policy == ClearPolicy::Refuse) {
    refusal = path + " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir " +
              "şey silinmedi.";
  }
  if (!refusal && folder) refusal = lookBeforeRemoving(at, cwd);
  KeptConfig kept;
  if (!refusal && folder) {
    kept = keepConfig(at);
    refusal = kept.refusal;
  }
  if (refusal) {
    refuseClearing(*refusal);
    return std::nullopt;
  }
  if (!ours && !confirm(path + " boş değil ve bu botun bir kurulumu değil: içindeki her şey " +
                            "silinecek. Silinsin mi?",
                        false)) {
    refuseClearing("Silme iptal edildi; hiçbir şey silinmedi.");
    return std::nullopt;
  }
  // A bot that runs from the folder would write into it while it is cleared.
  if (folder && !stopBotsRunningIn(path)) return std::nullopt;
  // The accounts are copied out of the tree before anything in it goes, so that no failure
  // of the clearing, the fetch or the copy into the fresh clone can lose them.
  std::optional<std::string> copy;
  if (kept.content) {
    copy = saveAccountsCopy(*kept.content, home, path, error);
    if (!copy) {
      refuseClearing("Önceki bilgiler.yml dizin dışına kopyalanamadı (" + error +
                     "); hiçbir şey silinmedi.");
      return std::nullopt;
    }
    checkLine(" Önceki bilgiler.yml kopyalandı: " + *copy);
  }
  // What goes below is what was judged above in any case, being reached through the held
  // descriptors; but a path that now leads elsewhere is no longer the folder the operator named.
  std::string failure;
  if (!platform::stillHeld(at)) {
    failure = path + " denetlenirken değişti; hiçbir şey silinmedi.";
  } else if (folder) {
    // A folder is emptied, never removed: a mount point stays mounted, and the current
    // folder stays the current folder.
    if (auto fault = platform::emptyDirectory(at.dir.get(), path)) {
      failure = fault->otherFileSystem ? fault->path + " başka bir dosya sisteminde"
                                       : fault->path + " silinemedi: " + fault->reason;
    }
  } else if (unlinkat(at.base.get(), at.rest.c_str(), 0) != 0) {
    failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    refuseClearing(failure);
    if (copy) logInfo("Önceki bilgiler.yml şurada duruyor: " + *copy);
    return std::nullopt;
  }
  checkLine(" Eski dizin temizlendi");
  cleared.held.exists = folder;  // a file or a link is gone now, a folder stays
  cleared.kept = std::move(kept.content);
  return cleared;
}
