// What bilgiler.yml says about the server and the number of accounts.
#include "bot/accounts.h"

#include <gtest/gtest.h>

// The ip is trimmed, and a quoted port is accepted; without a port, 25565 is used. A missing,
// non-mapping or non-scalar ip, or port 0, leaves the host empty and sets serverError. A bots
// value that is not a list leaves total unset while the server is still read.
TEST(AccountsConfig, ServerAndAccountsOfBilgilerYml) {
  const struct {
    const char* text;
    std::optional<std::int64_t> total;
    const char* host;
    std::int64_t port;
    const char* serverError;
  } kCases[] = {
      {"server:\n  ip: mc.test\n  port: 25570\nbots:\n  - username: a\n  - username: b\n", 2,
       "mc.test", 25570, ""},
      {"server:\n  ip: \" mc.test \"\nbots: []\n", 0, "mc.test", 25565, ""},
      {"server:\n  ip: mc.test\n  port: \"25566\"\n", 0, "mc.test", 25566, ""},
      {"bots:\n  - username: a\n", 1, "", 25565, "bilgiler.yml'de server.ip yok"},
      {"server: mc.test\nbots:\n", 0, "", 25565, "bilgiler.yml'de server.ip yok"},
      {"server:\n  ip: mc.test\n  port: 0\n", 0, "", 25565, "bilgiler.yml'de server.port geçersiz"},
      {"server:\n  ip: [a]\n", 0, "", 25565, "bilgiler.yml'de server.ip yok"},
      {"server:\n  ip: mc.test\nbots: 3\n", std::nullopt, "mc.test", 25565, ""},
      {"- a\n", std::nullopt, "", 25565, "geçerli bir YAML nesnesi değil"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const accountsConfig a = parseAccountsConfig(c.text);
    EXPECT_EQ(a.total, c.total);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.serverError, c.serverError);
  }
  // The bots problem goes to error, kept apart from serverError.
  EXPECT_EQ(parseAccountsConfig("server:\n  ip: mc.test\nbots: 3\n").error, "bots bir liste değil");
}
