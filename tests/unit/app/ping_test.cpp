// The address that tavlon ping takes, and the verdict status gives about the accounts.
#include "app/ping.h"

#include <gtest/gtest.h>

// Without a port, 25565 applies. Spaces are trimmed and a leading zero is accepted. Brackets mark
// an IPv6 host, and a bare host with several colons is taken whole as an IPv6 address without a
// port.
TEST(PingTarget, HostAndPortInTheirSpellings) {
  using Target = std::optional<std::pair<std::string, std::int64_t>>;
  const struct {
    const char* text;
    Target want;
  } kCases[] = {
      {"mc.example.net", std::make_pair("mc.example.net", 25565)},
      {" mc.example.net:25566 ", std::make_pair("mc.example.net", 25566)},
      {"127.0.0.1:080", std::make_pair("127.0.0.1", 80)},
      {"[::1]:25570", std::make_pair("::1", 25570)},
      {"[::1]", std::make_pair("::1", 25565)},
      {"::1", std::make_pair("::1", 25565)},
      {"fe80::1", std::make_pair("fe80::1", 25565)},
      {"", std::nullopt},
      {":25565", std::nullopt},
      {"a:0", std::nullopt},
      {"a:65536", std::nullopt},
      {"a:x", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1]:", std::nullopt},
      {"mc\x1b]2;x\x07.net", std::nullopt},
      {"mc.net\xe2\x80\xae", std::nullopt},
  };
  // The cases are refused for an empty host or port, port 0 or above 65535, a non-number, an
  // unclosed bracket or text after it, or a host with an escape sequence or other non-printing
  // bytes.
  for (const auto& c : kCases) EXPECT_EQ(parsePingTarget(c.text), c.want) << c.text;
}

// As many connections as accounts, or more, is no shortfall. Fewer gives exit 4 with
// connected/total. An unknown connection count gives exit 1 with the reason. No config means
// nothing to report.
TEST(AccountsVerdict, ExitFourForFewerOneWhenUncounted) {
  serverStatus s;
  s.known = true;
  s.total = 3;
  s.connected = 3;
  EXPECT_FALSE(accountsShortfall(s).has_value());
  s.connected = 4;  // a bot may hold more than one connection per account
  EXPECT_FALSE(accountsShortfall(s).has_value());
  s.connected = 1;
  auto v = accountsShortfall(s);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->exitCode, 4);
  EXPECT_EQ(v->text, "sunucuya bağlı hesap: 1/3");
  s.connected.reset();
  s.why = "süreç bilgisi (/proc) okunamadı";
  v = accountsShortfall(s);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->exitCode, 1);
  EXPECT_EQ(v->text, "hesaplar sayılamadı: süreç bilgisi (/proc) okunamadı");
  // Without a bilgiler.yml there is no account to miss.
  serverStatus none;
  none.noConfig = true;
  EXPECT_FALSE(accountsShortfall(none).has_value());
}
