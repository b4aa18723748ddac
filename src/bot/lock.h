// One run at a time: the user's lock, held by every run that changes a bot.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// How long takeRunLock waits for another run to finish.
inline constexpr std::chrono::seconds kRunLockWait{60};

/// The held lock: an exclusive lock on the user's lock file, which also holds this process's pid
/// for those who wait. Move-only; released when the last owner is destroyed (or the process ends:
/// a lock of a dead process is gone with it, never stale). Its descriptor is close-on-exec, so
/// no program that a run starts (the screen server least of all) keeps it.
class RunLock {
 public:
  explicit RunLock(int fd) : fd_(fd) {}
  RunLock(RunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  int fd_;
};

/// Why a lock could not be taken: the folder is unsafe or unusable, or another run (holderPid,
/// 0 when it has not written its pid yet) held it for the whole wait.
struct RunLockFailure {
  std::string message;  ///< Turkish, one line
  int holderPid = 0;
};

/// The folder of the lock file: /tmp/tavlon-<uid>, the one folder that every run of the user
/// finds, with or without a login session (a system unit has none); a login shell's
/// XDG_RUNTIME_DIR (/run/user/<uid>) does not move it. Only an XDG_RUNTIME_DIR set to another
/// absolute path of a folder of this user does: $XDG_RUNTIME_DIR/tavlon (a private world, as
/// the tests use). Pure: the caller checks it.
std::string runLockFolder(const char* xdgRuntimeDir, bool xdgIsOurs, unsigned uid);
/// The folder of the lock file for this process: the rule above, applied to its environment.
std::string runLockFolder();
/// The folder of the lock file when the one above cannot hold it: <home>/.local/state/tavlon/run,
/// from the home folder alone (never XDG_STATE_HOME, which a login shell may set and the unit
/// does not), so that every run of the user falls back to the same one. Pure.
std::string fallbackLockFolder(std::string_view home);
/// Where this process's lock is: runLockFolder() while it is a folder of this user's own (made
/// when missing); else, and from then on for every run of the user (while the fallback folder
/// exists), fallbackLockFolder of the user's home. note says so in Turkish, one line, whenever
/// the fallback is used; empty otherwise. The watchers' state and claims live there too.
struct LockPlace {
  std::string folder;
  std::string note;
};
LockPlace lockPlace();
/// The pid that the text of a lock file names; 0 when it names none.
int lockHolderPid(std::string_view text);

/// Takes the user's lock without asking anything, waiting up to wait for another run to let go
/// (under a spinner titled "Başka bir tavlon işlemi sürüyor (pid N), bekleniyor..." where
/// spinners show); the failure when the folder is not safe or the wait ran out. Callers that
/// print nothing themselves use takeRunLock below.
std::optional<RunLock> acquireRunLock(std::chrono::milliseconds wait, RunLockFailure* failure);
/// Every run that changes a bot (install, start, stop, restart, the repairs, edits of the
/// accounts, updates) takes this before its first change and keeps the guard until its last:
///     const auto lock = takeRunLock();
///     if (!lock) return 1;  // the reason is printed
/// Waits up to kRunLockWait; on failure prints one error line naming the holder's pid.
/// status and logs change nothing and take no lock.
std::optional<RunLock> takeRunLock();
