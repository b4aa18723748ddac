// Ending a bot: its screen sessions and every process of it, as start-stop-daemon --retry does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/screen.h"

/// How long the bot's processes get between SIGTERM and SIGKILL (and so do those left after the
/// quit request).
inline constexpr std::chrono::seconds kStopGrace{5};

/// What ending a bot did.
struct stopOutcome {
  std::optional<std::string> error;     ///< screen's reason when it could not list: nothing done
  std::vector<screenSession> before;    ///< the sessions it found
  std::vector<std::string> leftLabels;  ///< those of them still listed afterwards
  std::vector<int> ended;      ///< pids of processes it found besides the sessions' servers
  std::vector<int> survivors;  ///< pids of the bot's processes that still live afterwards
  /// True when no session of before is listed any more and no process of the bot lives.
  bool done() const { return !error && leftLabels.empty() && survivors.empty(); }
};

/// Ends every session named name and every process of its bot, parent alive or not: the bot's
/// processes first, while their window still takes what they write (SIGTERM, with SIGCONT for a
/// stopped one, SIGKILL after kStopGrace), then screen's quit (a dead session is wiped), then
/// the same signals to what is left. Each process is signalled only while it is still the one
/// found (same start time), never another that took its pid. When it finds anything, it leaves
/// a stop mark (markStopped) first, for the session's watcher.
stopOutcome endBot(std::string_view name);
/// The same for the one session with that exact label: the processes marked as its start
/// (or below its server) are ended with it, those of other sessions of its name are not. Leaves
/// a stop mark as endBot does.
stopOutcome endSession(const screenSession& session);
/// The session names of this user's bots (processes that carry the marker) whose working
/// folder is dir or lies below it; dir is compared as the physical path it names.
std::vector<std::string> botsRunningFrom(const std::string& dir);
/// The pids as a line: "pid 12, 34".
std::string pidList(const std::vector<int>& pids);
