// What status reports about an installed bot: its session, process, folder and bilgiler.yml,
// gathered first and then printed as a box or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/nodestatus.h"
#include "app/ping.h"
#include "bot/watch_state.h"

/// What status reports, gathered before anything is printed.
struct BotStatus {
  // Suspended: the bot's process is stopped by a signal (state T); it lives but does nothing.
  enum class State { Running, Suspended, Stopped, Unknown } state = State::Unknown;
  std::string session;  // the name asked about
  struct Session {
    std::string label;
    std::int64_t pid = 0;
    std::string state;  // attached, detached, dead or empty
  };
  std::vector<Session> sessions;
  std::int64_t botPid = 0;  // 0: no bot process
  std::int64_t startedAt = 0;
  std::string command;
  std::string dir;
  bool dirExists = false;
  bool configExists = false;
  std::optional<std::int64_t> botCount;  // bots listed in bilgiler.yml, when it could be read
  std::string configError;
  std::string error;                // why the state is Unknown
  std::optional<WatchState> watch;  // the watcher that looks after the session
  serverStatus server;
  NodeStatus node;
};

/// The object that status --json prints.
std::string statusJson(const BotStatus& status);
/// The rows of the box that status prints.
std::vector<std::string> statusLines(const BotStatus& status);
/// The number of entries under bots in the text of a bilgiler.yml, or the reason it has none.
struct BotCount {
  std::optional<std::int64_t> count;
  std::string error;
};
BotCount countBots(std::string_view configText);

/// A folder given on the command line, made absolute against the working directory.
std::string absoluteDir(const std::string& dir);
/// Looks at the session, the bot's process and the installation the command line names.
BotStatus gatherStatus(const CommandLine& line);
/// Prints the status, as a box or as JSON; its exit status: 0 running with every account on
/// the server, 4 running with fewer, 3 stopped or suspended, 1 unknown.
int printStatus(const CommandLine& line);
