// What a running watcher tells other runs of the program: a small state file per session in
// the user's runtime folder, and a lock that keeps a second watcher off the same session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// A watcher as its state file describes it.
struct WatchState {
  int pid = 0;
  std::int64_t startTicks = 0;  // the watcher's start in /proc's clock ticks: tells a reused pid
  int restarts = 0;
  std::optional<int> lastExit;   // the shell's status of the last crashed start line
  std::int64_t lastCrashAt = 0;  // unix seconds, 0 before the first crash
};

/// The text of a state file, and back; nullopt when the text is not one.
std::string stateText(const WatchState& state);
std::optional<WatchState> parseState(std::string_view text);
/// The status --json member: {"pid":..,"restarts":..,"last_exit":..,"last_crash_at":..} or
/// null.
std::string watchJson(const std::optional<WatchState>& state);
/// The status box's row about the watcher.
std::string watchLine(const std::optional<WatchState>& state);

/// The user's private runtime folder, the run lock's (lockPlace), made when missing; nullopt
/// when it is not a folder of this user that only the user can enter.
std::optional<std::string> runtimeFolder();
/// The live watcher of session: its state file read and its pid checked against /proc.
std::optional<WatchState> liveWatch(std::string_view session);

/// Leaves a new stop mark for session: every run that ends the session, or is asked to stop it,
/// leaves one, so that its watcher, about to start the bot again, sees that it was stopped after
/// the watcher last looked. Nothing when the runtime folder cannot be used.
void markStopped(std::string_view session);
/// The latest stop mark of session; empty when none was left.
std::string stopMark(std::string_view session);

/// The watcher's hold on its session, released when it goes.
class WatchClaim {
 public:
  WatchClaim(int lockFd, std::string stateFile) : fd_(lockFd), stateFile_(std::move(stateFile)) {}
  WatchClaim(WatchClaim&& other) noexcept;
  WatchClaim& operator=(WatchClaim&&) = delete;
  ~WatchClaim();
  /// Writes the state file anew, in one step; false when it could not.
  bool publish(const WatchState& state) const;

 private:
  int fd_ = -1;
  std::string stateFile_;
};
/// The claim, or why there is none: another watcher (its pid) or the folder (Turkish).
struct ClaimResult {
  std::optional<WatchClaim> claim;
  int otherPid = 0;
  std::string error;
};
/// Claims session for this process; fails while another watcher holds it.
ClaimResult claimSession(std::string_view session);
/// This process's start in clock ticks after boot, as /proc/self/stat gives it.
std::int64_t ownStartTicks();
