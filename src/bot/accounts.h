// The accounts of an install and whether they reached the game server: what bilgiler.yml
// names, and the wait for the bot's connections after a start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/ping.h"
#include "bot/screen.h"

/// The server and the number of accounts that the text of a bilgiler.yml names.
struct accountsConfig {
  std::optional<std::int64_t> total;  ///< entries under bots, when they could be read
  std::string error;                  ///< why total is missing
  std::string host;                   ///< server.ip, empty when the file names none
  std::int64_t port = kGamePort;      ///< server.port, kGamePort when left out
  std::string serverError;            ///< why host is empty
};
accountsConfig parseAccountsConfig(std::string_view text);
/// parseAccountsConfig of dir/bilgiler.yml; nullopt when there is no such file.
std::optional<accountsConfig> readAccountsConfig(const std::string& dir);

/// How many accounts reached the server after a start.
struct accountsReport {
  bool checked = false;  ///< false: nothing to count against (see why)
  std::string why;       ///< empty when there is no bilgiler.yml at all
  int connected = 0;
  std::int64_t total = 0;
  serverCheck server;
};
/// Asks the server named in dir's bilgiler.yml and, when it answers, waits until every
/// account holds a connection to it or 10 s plus 5 s per account have passed. Prints nothing
/// (it runs under a spinner).
accountsReport waitForAccounts(const std::string& dir, const screenSession& session);
/// Prints " <n>/<total> hesap sunucuya bağlandı", and when fewer connected a warning line and
/// the box of the session's last lines; false when fewer connected.
bool reportAccounts(const accountsReport& report, const screenSession& session);
