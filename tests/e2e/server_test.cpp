// The game server check and the accounts' connections, against the tests' own game server
// and name server on the loopback interface, with real screen and the fixture bot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "settings.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

using std::chrono::seconds;
using testenv::GameServer;

// What one run of the program left behind: its exit status and both output streams. The code stays
// -1 only in a Ran that was never filled from a run.
struct Ran {
  std::int64_t code = -1;
  std::string out, err;
};

/// The built program with args, as a script starts it: no terminal, stdin /dev/null.
Ran tavlon(std::vector<std::string> args) {
  // The program's path goes in front, so callers pass only the subcommand and its options. Each
  // run may take up to 120 seconds before run gives up on it.
  args.insert(args.begin(), TAVLON_BIN);
  const runResult r = run(args, {}, {}, seconds(120));
  return {r.exitCode, r.stdout, r.stderr};
}

/// The fixture bot cloned to dir with a bilgiler.yml for the server and these accounts.
bool installAt(const testenv::BotHome& bot, const std::string& dir, const std::string& ip, int port,
               const std::vector<std::string>& users) {
  // The fixture bot's repository is cloned by file URL into dir. If the clone fails, the function
  // returns before any bilgiler.yml is written.
  if (testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}) != 0) return false;
  // The address is written double-quoted, so any text given, an IPv6 address like ::1 included,
  // lands in the file as it was passed. The version is 1.20.4 for every server.
  std::string yml = "server:\n  ip: \"" + ip + "\"\n  port: " + std::to_string(port) +
                    "\n  version: \"1.20.4\"\nbots:\n";
  // Each user becomes one list item, and every account gets the same password, abc.
  for (const auto& u : users) yml += "  - username: " + u + "\n    password: \"abc\"\n";
  return testenv::writeFile(dir + "/bilgiler.yml", yml);
}

// This is the exact line a successful ping prints against the tests' game servers while no account
// is logged in, hence 0/20.
const char* const kAnswered = "✓ Sunucu yanıt verdi: Paper 1.21.8, 0/20 oyuncu\n";

}  // namespace

// Covers ping in three groups: success by IPv4, by IPv6 and by SRV name; the failures that exit 1
// with a reason on stdout; and malformed addresses, which exit 2 with a usage error on stderr.
TEST(Ping, AnswersRefusalsAndTheServersThatAreNone) {
  testenv::BotHome bot;
  GameServer v4;
  // A second server, listening on the IPv6 loopback, so the bracketed [::1]:port form can be
  // tried.
  GameServer v6(/*ipv6=*/true);
  const std::string port = std::to_string(v4.port());
  // By address, over IPv6, and by name through the SRV record of the default host.
  for (const std::string& target : {"127.0.0.1:" + port, "[::1]:" + std::to_string(v6.port()),
                                    std::string(kDefaultServerHost)}) {
    SCOPED_TRACE(target);
    // Each of the three targets must exit 0 and print exactly kAnswered.
    const Ran r = tavlon({"ping", target});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kAnswered);
  }

  // Each entry pairs the answer mode v4 is switched to with the reason the program must name for
  // it.
  const struct {
    const char* name;
    GameServer::Answer answer;
    std::string reason;
  } kBroken[] = {
      {"garbage", GameServer::Answer::Garbage, "geçersiz yanıt (durum paketi değil)"},
      {"too much", GameServer::Answer::TooMuch, "yanıt çok büyük (1048576 bayt)"},
  };
  for (const auto& c : kBroken) {
    SCOPED_TRACE(c.name);
    // This switches the same running server, so port stays valid across both cases.
    v4.setAnswer(c.answer);
    const Ran r = tavlon({"ping", "127.0.0.1:" + port});
    // An answer that cannot be used still exits 1, with the message on stdout rather than stderr.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "▲ Sunucuya ulaşılamadı: " + c.reason + ".\n");
  }
  // JSON has no aliases: an answer of 9 KB that would copy its text 10^5 times is no answer.
  v4.answerWith(testenv::aliasBomb(9000, 5));
  Ran r = tavlon({"ping", "127.0.0.1:" + port});
  EXPECT_EQ(r.code, 1);
  // The alias document is turned away with the same kind of reason as garbage, naming that the
  // answer is not a JSON object.
  EXPECT_EQ(r.out, "▲ Sunucuya ulaşılamadı: geçersiz yanıt (JSON nesnesi değil).\n");
  // Once v4 is stopped its port is closed, so the next ping is refused and the message echoes the
  // address it tried.
  v4.stop();
  r = tavlon({"ping", "127.0.0.1:" + port});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "▲ Sunucuya ulaşılamadı: bağlantı reddedildi (127.0.0.1:" + port + ").\n");
  // The tests' name server has nothing for yok.example, so resolution fails and the message names
  // the host.
  r = tavlon({"ping", "yok.example"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "▲ Sunucuya ulaşılamadı: adres bulunamadı (yok.example).\n");

  // Without an address: the server of the install's bilgiler.yml.
  const std::string dir = bot.home() + "/tavlon";
  // The install holds the default host and port 25565, which SRV leads to the game server. A ping
  // without an address therefore gets the same answer as the direct ones.
  ASSERT_TRUE(installAt(bot, dir, kDefaultServerHost, 25565, {"a"}));
  // With no --dir, the program finds the install made at the home's tavlon folder.
  r = tavlon({"ping"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kAnswered);
  // The home itself holds no bilgiler.yml, so the address is unknown; the program exits 1 and
  // names the file it looked for.
  r = tavlon({"ping", "--dir", bot.home()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "✗ Sunucu adresi bilinmiyor: " + bot.home() + "/bilgiler.yml bulunamadı\n");
  // The bad forms are port 0, a port past 65535, an unclosed bracket and an empty host. Each exits
  // 2 and prints the usage hint on stderr.
  for (const char* bad : {"a:0", "a:65536", "[::1", ":25565"}) {
    r = tavlon({"ping", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err, std::string("tavlon ping: geçersiz adres: ") + bad +
                         "\nKullanım için: tavlon --help\n");
  }
  // The escape byte in the name must come back written out as \x1b, never raw, even in the error
  // message.
  r = tavlon({"ping", "mc\x1b[2J.net"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "tavlon ping: geçersiz adres: mc\\x1b[2J.net\nKullanım için: tavlon --help\n");
}

// Sixty SRV records that lead nowhere, then the one of the lowest priority, 5 KB in all: more
// than a datagram holds (the name server sends it over TCP) and more than 4096 bytes.
TEST(Ping, AnSrvAnswerOfMoreThanFourKilobytesIsReadWhole) {
  testenv::BotHome bot;
  const std::string name = "_minecraft._tcp.buyuk.example";
  for (int k = 0; k < 60; ++k) {
    // Each target is padded with 50 x, so the sixty records together pass 4096 bytes.
    bot.names().srv(name, "yok" + std::to_string(k) + "." + std::string(50, 'x') + ".example", 1,
                    20);
  }
  // This is the only record whose target leads to the game server, and it is added after the
  // sixty. The ping succeeds only if the program reaches it.
  bot.names().srv(name, "mc.loopback.test", bot.game().port(), 5);
  const Ran r = tavlon({"ping", "buyuk.example"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kAnswered);
}

// A bilgiler.yml edited by hand can hold what a terminal obeys: escape sequences, a bell, a
// right-to-left override. Each command shows it written out, never raw.
TEST(ServerAccounts, ControlCharactersOfAHandEditedFileAreShownWrittenOut) {
  testenv::BotHome bot;
  const std::string dir = bot.home() + "/tavlon";
  // The repository is cloned directly rather than through installAt, so the file below can be
  // written exactly as given.
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
  ASSERT_TRUE(
      testenv::writeFile(dir + "/bilgiler.yml",
                         "server:\n  ip: \"mc\\e]2;x\\a.example\\u202e\"\n  port: 25565\n"
                         "  version: \"1.20\\e[2J\"\nbots:\n  - username: \"Oyuncu\\e[31m\"\n"
                         "    password: abc\n    game:\n      mode: \"vadi\\u202e\"\n"));
  const std::string ip = R"(mc\x1b]2;x\x07.example\u202e)";
  // Each case gives the arguments, the exit code expected and a piece its stdout must contain.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string shows;
  } kCases[] = {
      {{"server"}, 0, "Adres:  " + ip},
      {{"server"}, 0, R"(Sürüm:  1.20\x1b[2J)"},
      {{"accounts"}, 0, R"(1   Oyuncu\x1b[31m  vadi\u202e)"},
      {{"ping"}, 1, "▲ Sunucuya ulaşılamadı: geçersiz adres (kontrol karakteri içeriyor).\n"},
      {{"status"},
       3,
       "Sunucu:  " + ip + ":25565 — ulaşılamadı: geçersiz adres (kontrol karakteri içeriyor)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const Ran r = tavlon(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    // None of the three raw characters may appear in either stream. PrintToString shows the
    // failing output with its own escapes, so the report itself stays readable.
    for (const char* raw : {"\x1b", "\x07", "\u202e"}) {
      EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << testing::PrintToString(r.out);
    }
  }
}

TEST(ServerAccounts, StartWaitsForTheConnectionsAndStatusCountsThem) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  // By SRV: the default host leads to the game server's port on 127.0.0.1.
  ASSERT_TRUE(installAt(bot, dir, kDefaultServerHost, 25565, {"bir", "iki"}));

  // start returns only after the accounts have connected; the second line reports the count.
  Ran r = tavlon({"start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "✓ Bot başlatıldı (screen: tavlon)\n"
            "✓ 2/2 hesap sunucuya bağlandı\n"
            "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n");
  // The game server saw exactly these two accounts log in, and no others.
  EXPECT_EQ(bot.game().loggedIn(), (std::vector<std::string>{"bir", "iki"}));

  r = tavlon({"status"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("│  Hesaplar: 2/2 sunucuya bağlı"), std::string::npos) << r.out;
  // status shows the target SRV led to, not the configured host. Its player count now includes the
  // two accounts.
  EXPECT_NE(r.out.find("│  Sunucu:  mc.loopback.test:" + std::to_string(bot.game().port()) +
                       " — Paper 1.21.8, 2/20 oyuncu, "),
            std::string::npos)
      << r.out;
  r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 0);
  {
    // JSON mode: text() returns the scalar at a path, with JSON null read back as the text null.
    testenv::YamlFile j(r.out, /*json=*/true);
    ASSERT_TRUE(j.ok()) << r.out;
    // host and port are as bilgiler.yml wrote them, while target is where SRV led.
    EXPECT_EQ(j.text("/server/host"), kDefaultServerHost);
    EXPECT_EQ(j.text("/server/port"), "25565");
    EXPECT_EQ(j.text("/server/target"), "mc.loopback.test:" + std::to_string(bot.game().port()));
    EXPECT_EQ(j.text("/server/reachable"), "true");
    EXPECT_EQ(j.text("/server/version"), "Paper 1.21.8");
    EXPECT_EQ(j.text("/server/protocol"), "765");
    EXPECT_EQ(j.text("/server/players_online"), "2");
    EXPECT_EQ(j.text("/server/players_max"), "20");
    EXPECT_EQ(j.text("/server/error"), "null");
    EXPECT_EQ(j.text("/accounts/total"), "2");
    EXPECT_EQ(j.text("/accounts/connected"), "2");
  }

  // The server goes down: the bot still runs, its accounts are gone.
  bot.game().stop();
  // The loop polls up to 100 times, 100 ms apart, about ten seconds in all. It stops once status
  // returns 4, the exit code this test expects when the bot runs but not every account is
  // connected.
  for (int i = 0; i < 100 && tavlon({"status"}).code != 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r = tavlon({"status"});
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.out.find("│  Hesaplar: 0/2 sunucuya bağlı"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" — ulaşılamadı: bağlantı reddedildi"), std::string::npos) << r.out;
  // ╯ takes three bytes in UTF-8, so together with the newline the summary line starts 4 bytes
  // after the last box corner.
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
            "! Bot çalışıyor, ancak sunucuya bağlı hesap: 0/2 (screen: tavlon)\n");
  r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 4);
  testenv::YamlFile j(r.out, /*json=*/true);
  EXPECT_EQ(j.text("/state"), "running");
  EXPECT_EQ(j.text("/server/reachable"), "false");
  EXPECT_EQ(j.text("/server/version"), "null");
  EXPECT_EQ(j.text("/accounts/connected"), "0");

  // Restarted while the server is down: nothing to wait for, the count comes at once.
  r = tavlon({"restart"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("✓ Bot başlatıldı (screen: tavlon)\n✗ 0/2 hesap sunucuya bağlandı\n"
                       "▲ Sunucuya ulaşılamadı: bağlantı reddedildi ("),
            std::string::npos)
      << r.out;
  // When accounts fail, the output also includes the last lines of the bot's session.
  EXPECT_NE(r.out.find("Oturumun son satırları"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
            "▲ Bot çalışıyor, ancak hesapların hepsi sunucuya bağlanamadı.\n");
}

TEST(ServerAccounts, ARefusedAccountOverIPv6) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  GameServer game(/*ipv6=*/true);
  // The server turns away just this one account; the other two still log in.
  game.refuse("iki");
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_TRUE(installAt(bot, dir, "::1", game.port(), {"bir", "iki", "uc"}));

  Ran r = tavlon({"start", "--dir", dir});
  EXPECT_EQ(r.code, 0);
  // rfind with position 0 returns 0 only if the text sits at the start, so this checks that the
  // output begins with these lines. The address appears bracketed, as [::1]:port.
  EXPECT_EQ(r.out.rfind("✓ Bot başlatıldı (screen: tavlon)\n✗ 2/3 hesap sunucuya bağlandı\n"
                        "▲ 1 hesap [::1]:" +
                            std::to_string(game.port()) + " sunucusuna bağlanmadı.\n",
                        0),
            0u)
      << r.out;
  // The session tail quoted in the box shows the reason the server gave for closing iki's
  // connection.
  EXPECT_NE(r.out.find("│  connection closed: iki"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
            "▲ Bot çalışıyor, ancak hesapların hepsi sunucuya bağlanamadı.\n");
  EXPECT_EQ(game.loggedIn(), (std::vector<std::string>{"bir", "uc"}));
  r = tavlon({"status", "--dir", dir, "--json"});
  // One of three accounts is missing, so status exits 4 even though two are connected.
  EXPECT_EQ(r.code, 4);
  testenv::YamlFile j(r.out, /*json=*/true);
  EXPECT_EQ(j.text("/accounts/total"), "3");
  EXPECT_EQ(j.text("/accounts/connected"), "2");
}

TEST(InstallAnswers, TheServersVersionWhenTheFileLeavesItOut) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  // The answers file below has no server section, so the install pings the default host and takes
  // its version from this name.
  bot.game().setVersionName("Paper 1.20.4");
  testenv::TempDir tmp;
  const std::string dir = bot.home() + "/tavlon";
  const std::string answers = tmp / "answers.yml";
  ASSERT_TRUE(testenv::writeFile(answers, "dir: " + dir +
                                              "\nbots:\n  - username: bir\n"
                                              "    password: abc\n"));
  chmod(answers.c_str(), 0600);
  const Ran r = tavlon({"install", "--answers", answers});
  EXPECT_EQ(r.code, 0) << r.out;
  // The ping happens during step 3 of 6, and its answer line follows that step line directly.
  EXPECT_NE(r.out.find("◇ 3/6 — Oyuncu bilgileri toplanıyor\n"
                       "✓ Sunucu yanıt verdi: Paper 1.20.4, 0/20 oyuncu\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string("Sunucu:  ") + kDefaultServerHost + ":25565 (1.20.4)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("✓ 1/1 hesap sunucuya bağlandı\n"), std::string::npos) << r.out;
  // Searching back from size-2 skips the final newline, so this compares the last line alone.
  EXPECT_EQ(r.out.substr(r.out.rfind("\n", r.out.size() - 2) + 1),
            "✔ Başarılı! Botlar arka planda çalışıyor.\n");
  // The parsed document points into the text, which must outlive it.
  const std::string written = testenv::readFile(dir + "/bilgiler.yml");
  testenv::YamlFile y(written);
  // The stored version is the number from the server's name, Paper 1.20.4, without the name part.
  EXPECT_EQ(y.text("/server/version"), "1.20.4");
}
