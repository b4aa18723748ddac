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

/// The folder to put first on PATH for whatever runs the bot in dir (npm install, npm start):
/// the private runtime's bin folder, or nullopt for the system's node.
std::optional<std::string> botRuntime(const std::string& dir);
/// The extra environment for run(): PATH with the bot's runtime first, or nothing.
std::map<std::string, std::string> botRuntimeEnv(const std::string& dir);
