// Whether the bot lives in a screen session: the processes below the session's shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/screen.h"

/// Running: a process of the bot lives and none of them is stopped; Suspended: one of them is
/// stopped by a signal (state T); Stopped: none lives; Unknown: it cannot be told.
enum class BotState { Running, Suspended, Stopped, Unknown };

/// What runs below a session's shell: state, and for Running or Suspended the process shown.
struct botProcess {
  BotState state = BotState::Unknown;
  int pid = 0;
  std::int64_t startedAt = 0;  ///< unix seconds
  std::string command;
};

/// One row of the process table.
struct processEntry {
  int pid = 0;
  int ppid = 0;
  char state = '?';             ///< as /proc shows it: R, S, D, Z, X, ...
  std::int64_t startTicks = 0;  ///< clock ticks after boot
  std::string command;          ///< the command line, or the name in brackets when it has none
  int uid = -1;                 ///< real uid; read only for marked processes, -1 otherwise
  std::string marker{};         ///< value of kBotMarker in its environment, empty when none
};

/// The variable that every process of a bot's session carries in its environment: screen gets
/// it from startBot and hands it down to the window's shell, npm and node, so the bot's
/// processes are found by it even after their parent has died. Its value is markerValue's.
inline constexpr std::string_view kBotMarker = "TAVLON_BOT";
/// The marker of one start: the session's name, ':' and a token of that start. Session names
/// hold no ':'.
std::string markerValue(std::string_view sessionName, std::string_view token);
/// The session name in a marker value (up to its last ':'); the whole value when it has none.
std::string_view markerSession(std::string_view value);
/// The value of name in the text of /proc/<pid>/environ (NUL-separated NAME=value entries);
/// nullopt when it holds no such entry. The first entry of that name counts, as getenv's.
std::optional<std::string_view> environValue(std::string_view environ, std::string_view name);
/// The real uid on the "Uid:" line of the text of /proc/<pid>/status; -1 without one.
int realUid(std::string_view status);

/// The processes of the bot of sessionName in table, parent alive or not: those of uid
/// marked for that session, live (no zombie), neither a screen server (a pid of servers, or a
/// command that starts with "SCREEN") nor a window's shell (a child of a marked or listed
/// server); and those below the shells of the servers (sessions started without a marker).
/// Table order.
std::vector<processEntry> botMembers(const std::vector<processEntry>& table,
                                     std::string_view sessionName, int uid,
                                     const std::vector<int>& servers);
/// Everything that ending the bot of sessionName must end: botMembers plus the servers and
/// their shells, and the marked processes of its name whatever they are.
std::vector<processEntry> botTargets(const std::vector<processEntry>& table,
                                     std::string_view sessionName, int uid,
                                     const std::vector<int>& servers);
/// The state that members give: Stopped when empty, Suspended when one is stopped (T or t),
/// else Running with the first member whose parent is none of them (npm before node).
botProcess judgeBot(const std::vector<processEntry>& members, std::int64_t bootTime,
                    long ticksPerSecond);

/// The process table from /proc, with uid and marker read for marked processes whose SCREENDIR
/// is this process's (sessions of another screen folder are another screen's), that are of this
/// PID namespace and that see the same screen folder at that path (a container's are not this
/// run's); nullopt when /proc cannot be read.
std::optional<std::vector<processEntry>> readProcessTable();
/// Seconds after the epoch at which the machine booted, from /proc/stat; 0 when unknown.
std::int64_t bootTime();
/// The pids of the bot of sessionName (botMembers over /proc for this user, the listed
/// servers given as servers): its processes whether their session and their parent still
/// live or not, so that the watcher, the connection count and stop all see the same bot. Empty
/// when there are none or /proc cannot be read.
std::vector<int> botProcesses(std::string_view sessionName, const std::vector<int>& servers = {});
/// The bot of sessionName over /proc: judgeBot of its members (servers as botMembers takes
/// them); Unknown when /proc cannot be read. With members, the members' pids are kept there.
botProcess inspectBot(std::string_view sessionName, const std::vector<int>& servers,
                      std::vector<int>* members = nullptr);

/// An entry from the text of /proc/<pid>/stat and of /proc/<pid>/cmdline; nullopt when stat
/// cannot be read.
std::optional<processEntry> parseProcessEntry(std::string_view stat, std::string_view cmdline);
/// The bot below the screen server serverPid: a live process (not the shell itself, not a
/// zombie) below one of the server's children, the shells of its windows, nearest first.
/// Unknown when the server is not in the table.
botProcess findBotProcess(const std::vector<processEntry>& table, int serverPid,
                          std::int64_t bootTime, long ticksPerSecond);
/// findBotProcess over /proc for the session's server; Unknown when /proc cannot be read.
botProcess checkBot(const screenSession& session);
