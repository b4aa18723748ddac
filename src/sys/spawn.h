// Runs external programs without a shell and folds every outcome into one record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Outcome of one command. exitCode: 0 ok; 1-255 exit status; -1 killed by a signal that was
/// not the time limit's (also after stopRunningChildren); 124 time limit; 127 empty command or
/// start failure.
struct runResult {
  bool ok = false;
  std::int64_t exitCode = 0;
  std::string stdout;
  std::string stderr;
};

/// The result for a wait status (exited false: nothing was reaped), a time-out and a start
/// errno (0: the program started), with the captured texts.
runResult foldOutcome(bool timedOut, bool exited, int waitStatus, int startErrno, std::string out,
                      std::string err);
/// Receives a line a running program has written, as soon as it is complete.
using LineSink = std::function<void(std::string_view line)>;

/// How run treats one program beyond its arguments.
struct runOptions {
  /// Called on run's thread with the latest non-blank line of each chunk of output.
  LineSink onLine;
  /// False for a program that must never be cut short (a package install): its time limit kills
  /// the direct child alone, and stopRunningChildren leaves it to finish.
  bool interruptible = true;
  /// When not negative, the program starts in the folder this descriptor holds (fchdir), and
  /// dir is not looked at: a folder judged through a descriptor is the one it works in.
  int dirFd = -1;
  /// Standard output goes to /dev/null: for output nobody reads (runResult::stdout stays empty).
  bool discardStdout = false;
  /// The most of each stream kept in runResult, its first bytes; the rest is read and dropped.
  std::size_t keepBytes = SIZE_MAX;
  /// When not negative: once this descriptor is readable (it is never read), the program has 2 s
  /// to end on its own, then its group gets SIGTERM and 2 s later SIGKILL.
  int cancelFd = -1;
};

/// Starts args[0] (looked up on PATH unless it holds a slash) with the other args, stdin from
/// /dev/null, in its own session and so its own process group; a timeout of zero or less means
/// no limit, and at the limit the whole group is killed. Output is read until both pipes close,
/// or for 2 s after the child ended while its descendants hold them. While it runs, SIGTERM,
/// SIGHUP, SIGINT and SIGQUIT kill the group before they take their usual effect.
runResult run(const std::vector<std::string>& args, const std::string& dir = {},
              const std::map<std::string, std::string>& extraEnv = {},
              std::chrono::milliseconds timeout = std::chrono::milliseconds::zero(),
              const runOptions& options = {});

/// Ends the process groups of the interruptible programs now running (SIGTERM, then SIGKILL
/// 2 s later unless they have gone) and keeps run from starting anything afterwards; pauseFor
/// returns at once from then on. False when a program that must not be interrupted is still
/// running and is left to finish.
bool stopRunningChildren();
/// True once stopRunningChildren has been called: a loop that waits should give up.
bool stopRequested();
/// Sleeps for the duration, or less once stopRunningChildren has been called.
void pauseFor(std::chrono::milliseconds duration);

/// Follows one output stream chunk by chunk, for its latest complete line.
class LineWatch {
 public:
  /// The last line ended by '\n' or '\r' inside chunk that is not blank, without white
  /// space at its ends (it may have begun in earlier chunks); nullopt when chunk ends none.
  std::optional<std::string> feed(std::string_view chunk);

 private:
  std::string partial_;  // the unended line so far, at most kKeep bytes of it
};
/// True when an executable file named program is found as run would find it.
bool commandExists(std::string_view program);
/// The first value that is not blank, unchanged; empty when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);
