// The install steps: dependency check, workspace, data collection and package install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/ping.h"
#include "install/records.h"

/// One required tool: the command looked up and the Debian package that provides it.
struct requiredTool {
  std::string_view tool;
  std::string_view pkg;
};
extern const std::vector<requiredTool> requiredTools;

/// HOME joined with "tavlon" (HOME unset or empty: /root); computed once.
const std::string& defaultDir();
/// home joined with "tavlon", cleaned; /root stands in for an empty home.
std::string installDirFor(std::string_view home);
/// Why path must never be removed: the root, a top-level folder, the home folder or a folder
/// that holds it (after lexical cleaning; a relative path counts from cwd); nullopt when it may.
std::optional<std::string> removalRefusal(std::string_view path, std::string_view home,
                                          std::string_view cwd);

/// Looks the tools up and installs each missing one; false when an install failed.
bool precheck();
/// What cloneRepo does with a path that holds something other than this bot's install.
enum class ClearPolicy { Ask, Refuse };
/// Clears what stands at dir (never a protected folder, never across a file system, keeping
/// bilgiler.yml as bilgiler.yml.bak) and clones the bot's repository there.
bool cloneRepo(const std::string& dir, ClearPolicy policy = ClearPolicy::Ask);
/// Runs `npm install` in dir (with fromLockfile `npm ci`, which installs exactly what the
/// lockfile names); after success, warns of packages that want a newer node.
bool installDependencies(const std::string& dir, bool fromLockfile = false);

/// A package whose declared node engine the installed node does not meet, as npm reported it.
struct engineReport {
  std::string package;   ///< name without version
  std::string required;  ///< the range the package declares, e.g. ">=22"
  std::string current;   ///< the node npm found, without its leading "v"
};
/// The unsupported-engine reports about node in npm's output, one per package, in order.
std::vector<engineReport> unsupportedNodeEngines(std::string_view output);

struct serverDetails {
  std::string address;
  std::int64_t port = 0;
  std::string version;
};
/// Asks the server for its status under a spinner and prints the outcome's line.
serverCheck checkServer(const std::string& address, std::int64_t port);
/// The version to offer after a check: the number in the server's version name when it
/// answered with one, else "1.21.8".
std::string offeredVersion(const serverCheck& check);
/// Asks the game server's address, port and version, checking the server after the port.
serverDetails collectServer();
/// Asks one account: user name, password, game mode and home name.
botInfo askBot();
/// Asks how many bots, then each one's account.
std::vector<botInfo> collectBots();
