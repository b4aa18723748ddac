// The Node.js a bot runs under, kept beside it in its install folder: either the system's node
// or a private runtime whose bin folder goes first on PATH for everything that runs the bot.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Name of the file in the install folder that keeps the choice; git is told to ignore it.
inline constexpr const char* kRuntimeFile = ".tavlon-node";

/// What the file keeps.
struct botRuntimeRecord {
  std::string runtime;                ///< the private runtime's folder; empty: the system's node
  std::vector<std::string> required;  ///< the ranges the bot and its packages declare
  bool known = false;                 ///< false: the ranges could not be found
};

/// The file's text for a record.
std::string runtimeRecordText(const botRuntimeRecord& record);
/// The record in a file's text; nullopt when it is not one this program wrote. A runtime that
/// is not an absolute path, or holds a ':' (PATH's separator) or a control character, is none.
std::optional<botRuntimeRecord> parseRuntimeRecord(std::string_view text);

/// The record kept in dir; nullopt when there is none (an install made before the file
/// existed, or one whose file cannot be read).
std::optional<botRuntimeRecord> readBotRuntime(const std::string& dir);
/// Keeps record in dir and adds the file to the repository's .git/info/exclude, so that git
/// status of the bot stays clean; on failure the reason.
std::optional<std::string> writeBotRuntime(const std::string& dir, const botRuntimeRecord& record);

/// ${XDG_DATA_HOME:-<home>/.local/share}/tavlon/node, where this user's private runtimes are
/// kept, one folder per version; an XDG_DATA_HOME that is not absolute is ignored, as the base
/// directory rules say.
std::string runtimeRoot(std::optional<std::string_view> xdgDataHome, std::string_view home);
/// The same for this process's XDG_DATA_HOME and HOME.
std::string runtimeRoot();

/// Why the private runtime in folder may not run this user's bot, or nullopt: it must be a
/// version's folder right under runtimeRoot(), holding bin/node, and only root or this user can
/// have made it, its bin folder and its node what they are (see platform::notOwnedReason).
std::optional<std::string> runtimeRefusal(const std::string& folder);

/// The Node.js that whatever runs the bot in dir (npm install, npm start) is to run under.
struct BotRuntime {
  std::optional<std::string> bin;    ///< the folder to put first on PATH; nullopt: the system's
  std::optional<std::string> error;  ///< why the bot's kept runtime may not be used
};
/// The kept choice, checked: a private runtime that runtimeRefusal refuses, or a record that
/// is there but cannot be read, is an error, never the system's node instead.
BotRuntime botRuntime(const std::string& dir);
/// The extra environment for run(): PATH with bin first, or nothing for the system's node.
std::map<std::string, std::string> runtimeEnv(const std::optional<std::string>& bin);
