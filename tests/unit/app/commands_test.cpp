// What status reports, as a box and as JSON, and the bot count read from bilgiler.yml.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testenv.h"

namespace {

// This status has every part filled in, so the JSON and the text rows show each field.
BotStatus running() {
  BotStatus s;
  s.state = BotStatus::State::Running;
  s.session = "tavlon";
  s.sessions = {{"4242.tavlon", 4242, "detached"}, {"99.tavlon", 99, "dead"}};
  s.botPid = 4250;
  s.startedAt = 1765900800;  // 2025-12-16 16:00:00 UTC
  s.command = "npm start";
  // Quotes in the directory check that JSON escapes them, while the text rows show them as they
  // are.
  s.dir = "/srv/\"bot\"";
  s.dirExists = true;
  s.configExists = true;
  s.botCount = 3;
  // Exit status 137 is later shown as signal 9 (137 − 128), and the crash time falls 100 seconds
  // before the start time.
  s.watch = WatchState{4300, 123, 2, 137, 1765900700};
  serverStatus& server = s.server;
  server.known = true;
  server.check.host = "mc.test";
  server.check.port = 25565;
  server.check.target = "mc.loopback.test:25570";
  server.check.reachable = true;
  server.check.answer = {"Paper 1.20.4", 765, 2, 20, "Test"};
  server.check.latencyMs = 3;
  server.total = 3;
  server.connected = 2;
  // A private node with two required ranges, satisfied and nothing refused; the JSON joins the
  // ranges with a comma and a space.
  s.node = {"22.12.0", "/root/.local/share/tavlon/node/22.12.0/bin/node",
            true,      std::vector<std::string>{">=22", "^22.1 || >=23"},
            true,      std::nullopt};
  return s;
}

// Only state, session and directory are set, so every optional part stays at its default.
BotStatus stopped() {
  BotStatus s;
  s.state = BotStatus::State::Stopped;
  s.session = "tavlon";
  s.dir = "/root/tavlon";
  return s;
}

}  // namespace

// Keys come in a fixed order, config.path is the directory plus /bilgiler.yml, and parts without
// data are written as null rather than left out.
TEST(StatusJson, TheSameFactsAsOneObject) {
  EXPECT_EQ(
      statusJson(running()),
      R"({"state":"running","running":true,"session":"tavlon","sessions":[)"
      R"({"label":"4242.tavlon","pid":4242,"state":"detached"},)"
      R"({"label":"99.tavlon","pid":99,"state":"dead"}],)"
      R"("bot":{"pid":4250,"started_at":1765900800,"command":"npm start"},)"
      R"("watch":{"pid":4300,"restarts":2,"last_exit":137,"last_crash_at":1765900700},)"
      R"("dir":"/srv/\"bot\"","dir_exists":true,)"
      R"("config":{"path":"/srv/\"bot\"/bilgiler.yml","exists":true,"bots":3,"error":null},)"
      R"("server":{"host":"mc.test","port":25565,"target":"mc.loopback.test:25570",)"
      R"("reachable":true,"version":"Paper 1.20.4","protocol":765,"players_online":2,)"
      R"("players_max":20,"latency_ms":3,"error":null},"accounts":{"total":3,"connected":2},)"
      R"("node":{"version":"22.12.0","path":"/root/.local/share/tavlon/node/22.12.0/bin/node",)"
      R"("private":true,"required":">=22, ^22.1 || >=23","satisfied":true,"refused":null},)"
      R"("error":null})");
  // An unknown state with a config error. The bot count becomes null while the error text is
  // passed through. A session with an empty state shows null, and server is null because it is not
  // known.
  BotStatus unknown = stopped();
  unknown.state = BotStatus::State::Unknown;
  unknown.error = "screen bulunamadı";
  unknown.configExists = true;
  unknown.configError = "bots bir liste değil";
  unknown.sessions = {{"7.tavlon", 7, ""}};
  EXPECT_EQ(
      statusJson(unknown),
      R"({"state":"unknown","running":false,"session":"tavlon",)"
      R"("sessions":[{"label":"7.tavlon","pid":7,"state":null}],"bot":null,"watch":null,)"
      R"("dir":"/root/tavlon","dir_exists":false,"config":{"path":"/root/tavlon/bilgiler.yml",)"
      R"("exists":true,"bots":null,"error":"bots bir liste değil"},"server":null,)"
      R"("accounts":{"total":null,"connected":null},)"
      R"("node":{"version":null,"path":null,"private":false,"required":null,"satisfied":null,)"
      R"("refused":null},)"
      R"("error":"screen bulunamadı"})");
}

TEST(StatusLines, SessionsProcessAndInstallDirectory) {
  // UTC and tzset fix the local-time text: start 1765900800 prints 16:00:00, and the crash 100
  // seconds earlier prints 15:58:20.
  testenv::ScopedEnv tz("TZ", "UTC");
  tzset();
  // The first session carries the Screen: label and later ones are indented under it; exit 137 is
  // shown as signal 9.
  EXPECT_EQ(statusLines(running()), (std::vector<std::string>{
                                        "Screen:  4242.tavlon (detached)",
                                        "         99.tavlon (dead)",
                                        "Süreç:   pid 4250, başlangıç 2025-12-16 16:00:00",
                                        "Komut:   npm start",
                                        "Dizin:   /srv/\"bot\"",
                                        "Config:  bilgiler.yml (3 bot)",
                                        "İzleyen: pid 4300, 2 yeniden başlatma; son çökme "
                                        "2025-12-16 15:58:20, sinyal 9 (SIGKILL)",
                                        "Sunucu:  mc.loopback.test:25570 — Paper 1.20.4, "
                                        "2/20 oyuncu, 3 ms",
                                        "Hesaplar: 2/3 sunucuya bağlı",
                                        "Node.js: 22.12.0 (/root/.local/share/tavlon/node/"
                                        "22.12.0/bin/node)",
                                        "         istenen: >=22, ^22.1 || >=23 (karşılanıyor)",
                                    }));
  // A stopped status shows every missing part as yok, and the node rows as not found and unknown.
  EXPECT_EQ(statusLines(stopped()), (std::vector<std::string>{
                                        "Screen:  yok (tavlon)",
                                        "Süreç:   yok",
                                        "Dizin:   /root/tavlon (yok)",
                                        "Config:  bilgiler.yml yok",
                                        "Node.js: bulunamadı",
                                        "         istenen: bilinmiyor",
                                    }));
  // The system's node, a need the install could not tell, or one the node falls short of.
  BotStatus system = stopped();
  system.node = {"18.20.4", "/usr/bin/node", false, std::vector<std::string>{">=22"},
                 false,     std::nullopt};
  // Indexes 4 and 5 are the node rows in the six-row stopped layout; a system node shows only its
  // version and path.
  EXPECT_EQ(statusLines(system)[4], "Node.js: 18.20.4 (/usr/bin/node)");
  EXPECT_EQ(statusLines(system)[5], "         istenen: >=22 (karşılanmıyor)");
  // An empty list of requirements reads as unspecified, while no list at all reads as unknown.
  system.node.required = std::vector<std::string>{};
  system.node.satisfied = true;
  EXPECT_EQ(statusLines(system)[5], "         istenen: belirtilmemiş (karşılanıyor)");
  BotStatus unreadable = stopped();
  unreadable.state = BotStatus::State::Unknown;
  unreadable.configExists = true;
  unreadable.configError = "düzenli bir dosya değil";
  // An Unknown state prints the process as unknown, and the config row carries the read error.
  EXPECT_EQ(statusLines(unreadable)[1], "Süreç:   bilinmiyor");
  EXPECT_EQ(statusLines(unreadable)[3], "Config:  bilgiler.yml okunamadı: düzenli bir dosya değil");
  tzset();
}

// A missing or null bots key counts as zero bots. Errors come only from a non-list bots value, a
// non-mapping document or empty text. Broken YAML gives some non-empty error whose text is not
// pinned.
TEST(CountBots, EntriesUnderBots) {
  struct {
    std::string text;
    std::optional<std::int64_t> count;
    std::string error;
  } kCases[] = {
      {"bots:\n  - username: a\n  - username: b\n", 2, ""},
      {"# yorum\nserver: {ip: x}\nbots: []\n", 0, ""},
      {"server: {ip: x}\n", 0, ""},
      {"bots:\n", 0, ""},
      {"bots: 3\n", std::nullopt, "bots bir liste değil"},
      {"- a\n", std::nullopt, "geçerli bir YAML nesnesi değil"},
      {"", std::nullopt, "geçerli bir YAML nesnesi değil"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const BotCount got = countBots(c.text);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.error, c.error);
  }
  EXPECT_NE(countBots("bots: [\n").error, "");
}
