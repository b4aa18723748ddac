// Whether the bot lives in a screen session: the processes below the session's shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/screen.h"

enum class BotState { Running, Stopped, Unknown };

/// What runs below a session's shell: state, and for Running the first such process found.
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
};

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
