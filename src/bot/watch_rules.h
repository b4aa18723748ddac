// The watcher's rules, apart from any I/O: what the end of the bot's processes means, how long
// to wait before a restart, when crashes are a loop to give up on, and the lines that tell it.
#pragma once

#include <chrono>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

/// A change of state the watcher reports.
enum class WatchEvent { Started, Crashed, Stalled, Restarting, GaveUp, Stopped };

/// The name an on-event program gets in TAVLON_EVENT: started, crashed, stalled, restarting,
/// gave-up, stopped.
std::string_view eventName(WatchEvent event);

/// What a look at the session and the bot's processes found.
enum class BotEnd { Running, Crashed, Stopped };
/// The session gone is a stop, whatever became of the bot; the session there without the bot's
/// processes is a crash.
BotEnd judgeEnd(bool sessionListed, bool botRuns);

/// The durations of the restart rules; tests shorten them.
struct WatchTiming {
  std::chrono::milliseconds baseDelay{5000};
  std::chrono::milliseconds maxDelay{5 * 60 * 1000};
  std::chrono::milliseconds resetAfter{10 * 60 * 1000};  // a run this long starts the delay over
  std::chrono::milliseconds loopWindow{10 * 60 * 1000};
  int loopCrashes = 5;  // crashes within loopWindow that make a crash loop
};

/// What to do after a crash: restart after delay, or give up.
struct CrashVerdict {
  bool giveUp = false;
  std::chrono::milliseconds delay{0};
};

/// The crashes seen so far; times are any steady clock's, as durations since its epoch.
class Backoff {
 public:
  explicit Backoff(WatchTiming timing = {}) : timing_(timing) {}
  /// Records a crash at now of a bot that had run since startedAt.
  CrashVerdict crashed(std::chrono::milliseconds now, std::chrono::milliseconds startedAt);

 private:
  WatchTiming timing_;
  std::deque<std::chrono::milliseconds> crashes_;
  int streak_ = 0;  // crashes since the last run that lasted resetAfter
};

/// The shell's status of the bot's start line as words: "çıkış durumu 3", or for 128+N
/// "sinyal N (SIGNAME)"; "çıkış durumu bilinmiyor" without one.
std::string exitDescription(std::optional<int> shellStatus);
/// A duration in whole seconds or minutes as the lines say it: "5 sn", "2 dk 40 sn", "5 dk".
std::string durationText(std::chrono::milliseconds d);
/// One line of the watcher's output: "[YYYY-MM-DD HH:MM:SS] " and message, local time.
std::string eventLine(const std::tm& at, std::string_view message);

/// What the watcher types into the session's shell after the bot ended, to learn its status,
/// and the mark before the status in what the shell prints.
inline constexpr std::string_view kExitProbe = "echo tavlon-exit=$?\n";
inline constexpr std::string_view kExitMark = "tavlon-exit=";
/// The status the probe printed: the number on the last line that starts with kExitMark.
std::optional<int> probedExit(std::string_view windowText);

/// What one event line tells.
struct EventFacts {
  WatchEvent event = WatchEvent::Started;
  std::string session;
  int pid = 0;                          // Started: the bot's process
  std::optional<int> exit;              // Crashed: the shell's status of the start line
  std::chrono::milliseconds delay{0};   // Restarting
  int restarts = 0;                     // Restarting: which restart this is
  int stallMinutes = 0;                 // Stalled
  int crashes = 0;                      // GaveUp: crashes within the window
  std::chrono::milliseconds window{0};  // GaveUp
  bool underUnit = false;               // GaveUp: a systemd unit runs the watcher
};
/// The Turkish words of an event, without the time stamp.
std::string eventMessage(const EventFacts& facts);
