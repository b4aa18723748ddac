// One run at a time: a lock on a file in a folder of the user's own, which holds the pid of
// the run that has it.
#include "bot/lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/file.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string reasonOf(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + " açılamadı: " + std::strerror(error);
}

// The folder at path, made when missing, opened without following a link, and checked to be
// this user's alone; a folder of ours that others may enter is narrowed to 0700.
int openLockFolder(const std::string& path, RunLockFailure& failure) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    failure.message = reasonOf("Kilit dizini", path, errno);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    failure.message = reasonOf("Kilit dizini", path, errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    failure.message =
        "Kilit dizini " + path + " başka bir kullanıcının; onu kaldırıp yeniden deneyin.";
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    failure.message = reasonOf("Kilit dizini", path, errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Why the folder at path cannot hold the lock, made (mode 0700) when missing; nullopt when it is
// a folder of this user's own.
std::optional<std::string> unusableFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::string("oluşturulamadı: ") + std::strerror(errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string("okunamadı: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return std::string("bir sembolik bağlantı");
  if (!S_ISDIR(st.st_mode)) return std::string("bir dizin değil");
  if (st.st_uid != ::geteuid()) return std::string("başka bir kullanıcının");
  return std::nullopt;
}

// The user's home: HOME when it is a folder of the user's own (under sudo it may still name the
// caller's), else the one the user database gives.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home != nullptr && home[0] == '/' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid()) {
    return home;
  }
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

int readHolder(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? lockHolderPid(std::string_view(buf, std::size_t(n))) : 0;
}

void recordHolder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The pid is only a courtesy to those who wait; the lock is the flock.
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) return;
}

// A lock of the open file description, as flock takes: it goes with the last descriptor of
// that opening, so with the process that held it, and conflicts with any other opening.
// (<sys/file.h> is shadowed here by the project's own sys/file.h; fcntl has the same lock.)
bool tryLock(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

std::string holderText(int pid) { return pid > 0 ? std::to_string(pid) : "?"; }

}  // namespace

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string runLockFolder(const char* xdgRuntimeDir, bool xdgIsOurs, unsigned uid) {
  const std::string shared = "/tmp/tavlon-" + std::to_string(uid);
  if (xdgRuntimeDir == nullptr || xdgRuntimeDir[0] != '/' || !xdgIsOurs) return shared;
  std::string base = xdgRuntimeDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // pam_systemd's folder exists only while the user is logged in, and a system unit of the same
  // user never has it: a lock there would not be the one that the unit's watcher takes.
  if (base == "/run/user/" + std::to_string(uid)) return shared;
  return (base == "/" ? "" : base) + "/tavlon";
}

std::string runLockFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // Under sudo the variable may still name the calling user's folder: only our own is used.
  const bool xdgOurs =
      xdg != nullptr && ::lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  return runLockFolder(xdg, xdgOurs, ::geteuid());
}

std::string fallbackLockFolder(std::string_view home) {
  std::string base(home);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/.local/state/tavlon/run";
}

LockPlace lockPlace() {
  const std::string shared = runLockFolder();
  const std::string own = fallbackLockFolder(homeFolder());
  struct stat st {};
  // Once there, every run goes there: a run that took the shared folder again while another
  // holds the lock here would not exclude it.
  if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {own, "Kilit " + own + " içinde (" + shared + " yerine)"};
  }
  const std::optional<std::string> why = unusableFolder(shared);
  if (!why) return {shared, ""};
  platform::makePrivateFolders(own);
  return {own, "Kilit " + own + " içinde: " + shared + " " + *why};
}

int lockHolderPid(std::string_view text) {
  const auto pid = platform::parseInt64(platform::trimView(text));
  return pid && *pid > 0 && *pid < (std::int64_t(1) << 31) ? int(*pid) : 0;
}

std::optional<RunLock> acquireRunLock(std::chrono::milliseconds wait, RunLockFailure* failure) {
  RunLockFailure local;
  RunLockFailure& why = failure != nullptr ? *failure : local;
  const std::string folder = lockPlace().folder;
  const int dir = openLockFolder(folder, why);
  if (dir < 0) return std::nullopt;
  const std::string path = folder + "/lock";
  const int fd = ::openat(dir, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    why.message = reasonOf("Kilit dosyası", path, openError);
    return std::nullopt;
  }
  RunLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    why.message = "Kilit dosyası " + path + " bu kullanıcının düzenli bir dosyası değil.";
    return std::nullopt;
  }
  bool held = tryLock(fd);
  if (!held) {
    // The holder writes its pid right after taking the lock.
    int holder = readHolder(fd);
    for (int i = 0; i < 10 && holder == 0 && !held; ++i) {
      pauseFor(50ms);
      held = tryLock(fd);
      holder = readHolder(fd);
    }
    if (!held) {
      const auto until = Clock::now() + wait;
      withSpinner("Başka bir tavlon işlemi sürüyor (pid " + holderText(holder) + "), bekleniyor...",
                  [&] {
                    while (!(held = tryLock(fd)) && Clock::now() < until && !stopRequested()) {
                      pauseFor(100ms);
                    }
                  });
      if (!held) {
        why.holderPid = readHolder(fd);
        if (why.holderPid == 0) why.holderPid = holder;
        why.message =
            "Başka bir tavlon işlemi (pid " + holderText(why.holderPid) + ") " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
            " saniyedir sürüyor; o bitince yeniden deneyin.";
        return std::nullopt;
      }
    }
  }
  recordHolder(fd);
  return lock;
}

std::optional<RunLock> takeRunLock() {
  // Said once a run: the watcher takes the lock for each start.
  static bool told = false;
  if (const LockPlace place = lockPlace(); !place.note.empty() && !told) {
    noticeLine(" " + place.note);
    told = true;
  }
  RunLockFailure failure;
  auto lock = acquireRunLock(kRunLockWait, &failure);
  if (!lock) logError(failure.message);
  return lock;
}
