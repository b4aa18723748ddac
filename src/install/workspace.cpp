// The install folder: where it is, what may never be cleared, and clearing it before the
// bot's repository is cloned into it, keeping an earlier bilgiler.yml.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "bot/stop.h"
#include "install/diagnose.h"
#include "install/steps.h"
#include "settings.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "sys/tree.h"
#include "ui/ui.h"

namespace {

constexpr std::chrono::seconds kCloneLimit{300};
constexpr std::chrono::seconds kGitConfigLimit{15};
// bilgiler.yml is carried over whole; one larger than this is not ours to hold in memory.
constexpr std::size_t kMaxKeptBytes = 4 << 20;

std::string currentDir() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string topLevelRefusal(const std::string& where) {
  return "Üst düzey dizin (" + where +
         ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " +
         platform::joinPath(where, "tavlon") + ".";
}

// True when the directory at a is the one b names (b's links followed).
bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The protected folders again, reached through links or bind mounts: the root, HOME and the
// folders above it, and any folder right below the root.
std::optional<std::string> physicalRefusal(const std::string& path, const std::string& home) {
  std::string above = platform::cleanPath(home);
  for (;;) {
    if (sameDirectory(path, above)) return removalRefusal(above, home, "/");
    if (above == "/") break;
    above = platform::joinPath(above, "..");
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && sameDirectory(path + "/..", "/")) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string name = real != nullptr ? real : path;
    std::free(real);
    return topLevelRefusal(name);
  }
  return std::nullopt;
}

bool isEmptyDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec;
}

// A git work tree whose origin is the bot's repository: an earlier install of this bot. Read
// from the file alone, so nothing that the folder holds gets to run.
bool isOurInstall(const std::string& path) {
  struct stat st;
  const std::string gitDir = path + "/.git";
  if (lstat(gitDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const runResult origin =
      run({"git", "config", "--file", gitDir + "/config", "--get", "remote.origin.url"}, {}, {},
          kGitConfigLimit);
  return origin.ok && platform::trim(origin.stdout) == kRepoURL;
}

// Why nothing may be removed below path (a mount point in it, the current folder in it, a
// part that cannot be looked at), with "hiçbir şey silinmedi"; nullopt when all of it may go.
std::optional<std::string> lookBeforeRemoving(const std::string& path, const std::string& cwd) {
  char* real = realpath(path.c_str(), nullptr);
  const std::string physical = real != nullptr ? real : path;
  std::free(real);
  const platform::FileRead mounts =
      platform::readRegularFile("/proc/self/mountinfo", std::size_t{64} << 20);
  if (mounts.status != platform::FileRead::Status::Ok) {
    return "/proc/self/mountinfo okunamadı (" + mounts.reason + "); hiçbir şey silinmedi.";
  }
  if (const auto below = platform::mountPointsBelow(mounts.content, physical); !below.empty()) {
    return below.front() + " başka bir dosya sisteminin bağlama noktası ve " + path +
           " içinde; hiçbir şey silinmedi.";
  }
  if (const auto fault = platform::findOtherFileSystem(path)) {
    if (fault->otherFileSystem) {
      return fault->path + " başka bir dosya sisteminde ve " + path +
             " içinde; hiçbir şey silinmedi.";
    }
    return fault->path + ": " + fault->reason + "; hiçbir şey silinmedi.";
  }
  const std::string here = platform::cleanPath(cwd);
  if (!cwd.empty() && here.size() > physical.size() &&
      here.compare(0, physical.size() + 1, physical + "/") == 0) {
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

KeptConfig keepConfig(const std::string& path) {
  KeptConfig kept;
  for (const char* name : {"bilgiler.yml", "bilgiler.yml.bak"}) {
    const std::string file = platform::joinPath(path, name);
    platform::FileRead read = platform::readRegularFile(file, kMaxKeptBytes, false);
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

std::string installDirFor(std::string_view home) {
  return platform::joinPath(home.empty() ? std::string_view("/root") : home, "tavlon");
}

const std::string& defaultDir() {
  static const std::string dir = [] {
    const char* home = std::getenv("HOME");
    return installDirFor(home ? home : "");
  }();
  return dir;
}

std::optional<std::string> removalRefusal(std::string_view path, std::string_view home,
                                          std::string_view cwd) {
  // A relative path is judged where it points from the current directory.
  const std::string where = platform::cleanPath(
      !path.empty() && path[0] == '/' ? std::string(path) : platform::joinPath(cwd, path));
  const std::string homeDir = home.empty() ? std::string() : platform::cleanPath(home);
  if (where == "/") {
    return "Kök dizin (/) hiçbir zaman silinmez; kurulum için boş ya da yeni bir dizin seçin.";
  }
  if (!homeDir.empty() && where == homeDir) {
    return "Ev dizini (" + std::string(home) +
           ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " +
           installDirFor(home) + ".";
  }
  if (!homeDir.empty() && homeDir.compare(0, where.size() + 1, where + "/") == 0) {
    return "Ev dizinini (" + homeDir + ") içeren " + where +
           " hiçbir zaman silinmez; kurulum için ev dizininde bir alt dizin seçin, örneğin " +
           installDirFor(home) + ".";
  }
  if (where.find('/', 1) == std::string::npos) return topLevelRefusal(where);
  return std::nullopt;
}

bool cloneRepo(const std::string& dir, ClearPolicy policy) {
  // Everything below works on the absolute path, so "." or ".." is never an argument of its
  // own, and a link at the path is the link even when "/" or "/." follows it.
  const std::string cwd = currentDir();
  const bool relative = dir.empty() || dir[0] != '/';
  if (relative && cwd.empty()) {
    refuseClearing("Çalışma dizini okunamadı; kurulum için tam bir yol girin.");
    return false;
  }
  // Cleaned as the path is judged, and as writeConfigStep joins it.
  const std::string path = platform::cleanPath(relative ? cwd + "/" + dir : dir);

  KeptConfig kept;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    const char* env = std::getenv("HOME");
    // Without HOME, the folder defaultDir stands in with.
    const std::string home = env != nullptr && *env != '\0' ? env : "/root";
    auto refusal = removalRefusal(path, home, cwd);
    if (!refusal) refusal = physicalRefusal(path, home);
    const bool folder = S_ISDIR(st.st_mode);
    const bool ours = !refusal && folder && (isEmptyDirectory(path) || isOurInstall(path));
    if (!refusal && !ours && policy == ClearPolicy::Refuse) {
      refusal = path + " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir " +
                "şey silinmedi.";
    }
    if (!refusal && folder) refusal = lookBeforeRemoving(path, cwd);
    if (!refusal && folder) {
      kept = keepConfig(path);
      refusal = kept.refusal;
    }
    if (refusal) {
      refuseClearing(*refusal);
      return false;
    }
    if (!ours && !confirm(path + " boş değil ve bu botun bir kurulumu değil: içindeki her şey " +
                              "silinecek. Silinsin mi?",
                          false)) {
      refuseClearing("Silme iptal edildi; hiçbir şey silinmedi.");
      return false;
    }
    // A bot that runs from the folder would write into it while it is cleared.
    if (folder && !stopBotsRunningIn(path)) return false;
    // The accounts are copied out of the tree before anything in it goes, so that no failure
    // of the clearing, the fetch or the copy into the fresh clone can lose them.
    std::optional<std::string> copy;
    if (kept.content) {
      std::string error;
      copy = saveAccountsCopy(*kept.content, home, path, error);
      if (!copy) {
        refuseClearing("Önceki bilgiler.yml dizin dışına kopyalanamadı (" + error +
                       "); hiçbir şey silinmedi.");
        return false;
      }
      checkLine(" Önceki bilgiler.yml kopyalandı: " + *copy);
    }
    // A folder is emptied, never removed: a mount point stays mounted, and the current
    // folder stays the current folder.
    std::string failure;
    if (folder) {
      if (auto fault = platform::emptyDirectory(path)) {
        failure = fault->otherFileSystem ? fault->path + " başka bir dosya sisteminde"
                                         : fault->path + " silinemedi: " + fault->reason;
      }
    } else if (unlink(path.c_str()) != 0) {
      failure = std::strerror(errno);
    }
    if (!failure.empty()) {
      refuseClearing(failure);
      if (copy) logInfo("Önceki bilgiler.yml şurada duruyor: " + *copy);
      return false;
    }
    checkLine(" Eski dizin temizlendi");
  }

  runResult result;
  std::optional<std::string> keptError;
  const std::string backup = platform::joinPath(path, "bilgiler.yml.bak");
  withSpinner("Klasör oluşturuluyor, dosyalar hazırlanıyor...",
              [&](const platform::ProgressSink& sink) {
                // "--": a path that starts with "-" is never an option of git.
                result = run({"git", "clone", "--depth", "1", "--", kRepoURL, path}, {}, {},
                             kCloneLimit, {sink});
                // Written at once, so that quitting meanwhile cannot lose it.
                if (kept.content)
                  keptError = platform::replaceFile(path, backup, *kept.content, 0600);
              });
  if (result.ok) {
    checkLine(" Klasör oluşturuldu: " + dir);
  } else {
    crossLine(" Klasör oluşturulamadı (kod " + std::to_string(result.exitCode) + ")");
    logCommandError(firstNonEmpty({platform::trim(result.stderr), "Bilinmeyen hata"}));
    if (auto warning = firstWarning(gitClasses, result.stderr, kRepoURL)) logWarn(*warning);
  }
  if (kept.content && !keptError) checkLine(" Önceki bilgiler.yml saklandı: " + backup);
  if (kept.content && keptError) {
    crossLine(" Önceki bilgiler.yml saklanamadı");
    logError(*keptError);
    return false;
  }
  return result.ok;
}
