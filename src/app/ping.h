// The game server and the accounts in status, and the ping command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "bot/ping.h"
#include "bot/screen.h"
#include "sys/json.h"

/// What status reports about the server that bilgiler.yml names and the accounts on it.
struct serverStatus {
  bool known = false;  ///< bilgiler.yml names a server, which was asked
  serverCheck check;
  std::optional<std::int64_t> total;  ///< accounts in bilgiler.yml
  std::optional<int> connected;       ///< accounts connected; 0 without a running bot
  std::string why;                    ///< why connected is missing
  bool noConfig = false;              ///< there is no bilgiler.yml: no account to count
};
/// The bot that status found: whether it runs, and its processes.
struct botWhere {
  bool running = false;
  bool unknown = false;   ///< its state could not be told
  std::vector<int> pids;  ///< the bot's processes, as status read them from /proc
};
/// Asks the server of dir's bilgiler.yml and counts the connections of the bot.
serverStatus gatherServerStatus(const std::string& dir, const botWhere& bot);
/// The box rows "Sunucu:  ..." and "Hesaplar: <connected>/<total> sunucuya bağlı".
void addServerLines(const serverStatus& status, std::vector<std::string>& lines);
/// The members "server" and "accounts" of status --json.
void addServerJson(const serverStatus& status, platform::json::Object& out);
/// Why a running bot's accounts are not all on the server: nullopt when they are; else the
/// exit status (4 fewer connected, 1 cannot tell) and the verdict's text.
struct accountsVerdict {
  int exitCode;
  std::string text;
};
std::optional<accountsVerdict> accountsShortfall(const serverStatus& status);

/// tavlon ping [HOST[:PORT]]: prints the server check's line; 0 when the server answered.
int pingCommand(const CommandLine& line);
/// HOST[:PORT] read: "[::1]:25566", "mc.example.net", a bare IPv6 address; nullopt when the
/// port is not 1-65535 or the host is empty.
std::optional<std::pair<std::string, std::int64_t>> parsePingTarget(std::string_view text);
