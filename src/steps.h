// The install steps: dependency check, workspace, data collection and starting the bot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

/// One required tool: the command looked up and the Debian package that provides it.
struct requiredTool {
  std::string_view tool;
  std::string_view pkg;
};
extern const std::vector<requiredTool> requiredTools;

/// Name of the screen session the wizard starts the bot in, offered again after a reboot.
inline constexpr const char* kDefaultSessionName = "tavlon";

/// HOME joined with "tavlon" (HOME unset or empty: /root); computed once.
const std::string& defaultDir();
/// home joined with "tavlon", cleaned; /root stands in for an empty home.
std::string installDirFor(std::string_view home);
/// Why path must never be removed (the root or the home folder, after lexical cleaning; a
/// relative path counts from cwd); nullopt when it may be.
std::optional<std::string> removalRefusal(std::string_view path, std::string_view home,
                                          std::string_view cwd);

/// Looks the tools up and installs each missing one; false when an install failed.
bool precheck();
/// Removes what stands at dir and clones the bot's repository there.
bool cloneRepo(const std::string& dir);
/// Runs `npm install` in dir.
bool installDependencies(const std::string& dir);

struct serverDetails {
  std::string address;
  std::int64_t port = 0;
  std::string version;
};
/// Asks the game server's address, port and version.
serverDetails collectServer();
/// Asks how many bots, then each one's account.
std::vector<botInfo> collectBots();

/// Replaces a session named sessionName with a new one that runs the bot from dir.
bool startBot(const std::string& dir, const std::string& sessionName);
