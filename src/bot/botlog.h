// The bot's own log: everything its screen window received, kept by screen in a file per
// session, rotated by size, read back as plain lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/screen.h"

/// ${XDG_STATE_HOME:-$HOME/.local/state}/tavlon/<session>.log (XDG_STATE_HOME only when it
/// is an absolute path).
std::string botLogPath(std::string_view session);
/// The size past which a log is rotated: 10 MiB, or for tests TAVLON_TEST_LOG_LIMIT bytes.
std::uint64_t logLimit();
/// path as screen's -Logfile takes it: screen expands % sequences in it, %% is one %.
std::string screenLogfileArg(std::string_view path);

/// Makes the log's folder (mode 700) and the log (mode 600) when missing, rotating it first
/// once it has passed limit; the reason in Turkish when it cannot, or when the log path holds
/// anything but a regular file of the user (a link, a FIFO, another user's file).
std::optional<std::string> prepareLog(const std::string& path, std::uint64_t limit);
/// When path has passed limit: path.2 becomes path.3, path.1 path.2, path path.1 (the old
/// path.3 is gone) and a new empty path of mode 600 takes its place. True when it rotated.
bool rotateLog(const std::string& path, std::uint64_t limit);
/// rotateLog of the log screen keeps for session; then, whenever the session's screen still
/// writes one of the moved files (it writes through the descriptor it opened), screen is told to
/// close its log and open it again by name. True when it rotated.
bool rotateSessionLog(const screenSession& session, std::uint64_t limit);
/// The last n plain lines of the log, the older file's end first when the log holds fewer;
/// nullopt when there is no log.
std::optional<std::vector<std::string>> logTail(const std::string& path, std::size_t n);
/// The last non-blank lines of the session's log, the older file's end first when the log holds
/// fewer (as logTail reads it), or of its window when neither holds a line.
std::vector<std::string> sessionLastLines(const screenSession& session, std::size_t n);
/// The last n lines of plain text that are not blank and not the watcher's exit probe, without
/// trailing blanks.
std::vector<std::string> tailLines(std::string_view plain, std::size_t n);
