// The commands for scripts, run as cron, systemd or Ansible run them: no terminal, stdin
// /dev/null, with real screen, git and npm and the fixture bot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "settings.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testenv::box;

const std::string kHint = "Kullanım için: tavlon --help\n";

struct Ran {
  std::int64_t code = -1;
  std::string out, err;
};

/// The built program with args, as a script starts it: no terminal, stdin /dev/null.
Ran tavlon(std::vector<std::string> args, const std::string& program = TAVLON_BIN) {
  args.insert(args.begin(), program);
  const runResult r = run(args, {}, {}, seconds(120));
  return {r.exitCode, r.stdout, r.stderr};
}

/// True when pid is ancestor or lies below it in the process tree.
bool descendsFrom(std::string pid, const std::string& ancestor) {
  for (int depth = 0; depth < 64 && !pid.empty() && pid != "0"; ++depth) {
    if (pid == ancestor) return true;
    const std::string stat = testenv::readFile("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    fields >> state >> pid;
  }
  return false;
}

/// The labels of the sessions screen lists under name.
std::vector<std::string> named(const testenv::ScreenDir& screens, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& l : screens.labels()) {
    if (l.substr(l.find('.') + 1) == name) out.push_back(l);
  }
  return out;
}

/// A clone of the fixture bot at dir, as an install leaves it before npm.
bool cloneBot(const testenv::BotHome& bot, const std::string& dir) {
  return testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}) == 0;
}

}  // namespace

TEST(Commands, UsageVersionAndRefusalsOfTheCommandLine) {
  testenv::TempDir tmp;
  testenv::ScopedEnv home("HOME", tmp.path());
  const Ran help = tavlon({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Kullanım: tavlon [KOMUT] [SEÇENEKLER]\n", 0), 0u) << help.out;
  EXPECT_EQ(tavlon({"-h"}).out, help.out);
  EXPECT_EQ(tavlon({"logs", "--help"}).out, help.out);
  EXPECT_EQ(help.err, "");

  const Ran version = tavlon({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("tavlon ") + kVersion + "\n");
  EXPECT_EQ(std::string(kVersion).find_first_not_of("0123456789."), std::string::npos);

  const struct {
    std::vector<std::string> args;
    std::string err;
  } kRefused[] = {
      {{"--bogus"}, "tavlon: bilinmeyen seçenek: --bogus\n"},
      {{"bogus"}, "tavlon: bilinmeyen komut: bogus\n"},
      {{"status", "--dir"}, "tavlon status: --dir bir değer ister\n"},
      {{"logs", "-n", "many"}, "tavlon logs: -n için 1-100000 arası bir sayı girin: many\n"},
      {{"install"}, "tavlon install: --answers DOSYA gerekli\n"},
      // Typed into the session, ^U would erase "cd '" and run the rest of the folder's name.
      {{"start", "--dir",
        "/srv/x\x15"
        "touch /tmp/pwned"},
       "tavlon start: --dir: Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
      {{"stop", "--session=1.tavlon"},
       "tavlon: --session: Screen adı nokta, bölü, iki nokta ya da boşluk içeremez\n"},
      {{"start", "--session", "a/b"},
       "tavlon: --session: Screen adı nokta, bölü, iki nokta ya da boşluk içeremez\n"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ran r = tavlon(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");  // no banner, no screen clearing
    EXPECT_EQ(r.err, c.err + kHint);
  }
}

TEST(Commands, StatusStartLogsAndStopOfOneBot) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_TRUE(cloneBot(bot, dir));

  Ran r = tavlon({"status"});
  EXPECT_EQ(r.code, 3);
  // A clone that no install settled runs under the machine's node, its need not known.
  std::string version = testenv::callOutput({"node", "--version"});
  std::string node = testenv::callOutput({"sh", "-c", "command -v node"});
  version = version.substr(1, version.size() - 2);
  node.pop_back();
  EXPECT_EQ(r.out, box("Bot durumu",
                       {"Screen:  yok (tavlon)", "Süreç:   yok", "Dizin:   " + dir,
                        "Config:  bilgiler.yml yok", "Node.js: " + version + " (" + node + ")",
                        "         istenen: bilinmiyor"}) +
                       "✗ Bot çalışmıyor (screen: tavlon)\n");
  r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 3);
  {
    testenv::YamlFile j(r.out, /*json=*/true);
    ASSERT_TRUE(j.ok()) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_EQ(j.text("/state"), "stopped");
    EXPECT_EQ(j.text("/running"), "false");
    EXPECT_EQ(j.count("/sessions"), 0);
    EXPECT_EQ(j.text("/bot"), "null");
    EXPECT_EQ(j.text("/dir"), dir);
    EXPECT_EQ(j.text("/dir_exists"), "true");
    EXPECT_EQ(j.text("/config/exists"), "false");
    EXPECT_EQ(j.text("/node/version"), version);
    EXPECT_EQ(j.text("/node/private"), "false");
    EXPECT_EQ(j.text("/node/required"), "null");
  }

  r = tavlon({"start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "✓ Bot başlatıldı (screen: tavlon)\n"
            "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n");
  EXPECT_EQ(r.err, "");
  const auto marker = bot.waitMarker(seconds(20));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  const std::vector<std::string> labels = named(screens, "tavlon");
  ASSERT_EQ(labels.size(), 1u);

  // A bot that runs is left alone.
  r = tavlon({"start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ Bot zaten çalışıyor (screen: tavlon)\n");
  EXPECT_EQ(named(screens, "tavlon"), labels);

  ASSERT_TRUE(
      testenv::writeFile(dir + "/bilgiler.yml", "bots:\n  - username: a\n  - username: b\n"));
  // A bilgiler.yml without a server: the bot runs, but whether its accounts are on a server
  // cannot be told.
  r = tavlon({"status", "--json", "--dir", dir});
  EXPECT_EQ(r.code, 1);
  {
    testenv::YamlFile j(r.out, /*json=*/true);
    ASSERT_TRUE(j.ok()) << r.out;
    EXPECT_EQ(j.text("/state"), "running");
    EXPECT_EQ(j.text("/running"), "true");
    EXPECT_EQ(j.text("/session"), "tavlon");
    EXPECT_EQ(j.count("/sessions"), 1);
    EXPECT_EQ(j.text("/sessions/0/label"), labels[0]);
    EXPECT_EQ(j.text("/sessions/0/pid"), labels[0].substr(0, labels[0].find('.')));
    EXPECT_EQ(j.text("/sessions/0/state"), "detached");
    EXPECT_TRUE(descendsFrom(marker->pid, j.text("/bot/pid")))
        << j.text("/bot/pid") << " " << marker->pid;
    EXPECT_NE(j.text("/bot/pid"), labels[0].substr(0, labels[0].find('.')));
    const std::int64_t started = std::stoll(j.text("/bot/started_at"));
    EXPECT_LE(std::abs(started - std::int64_t(std::time(nullptr))), 60) << started;
    EXPECT_EQ(j.text("/config/exists"), "true");
    EXPECT_EQ(j.text("/config/bots"), "2");
    EXPECT_EQ(j.text("/error"), "null");
    EXPECT_EQ(j.text("/server"), "null");
    EXPECT_EQ(j.text("/accounts/total"), "2");
  }
  r = tavlon({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("│  Screen:  " + labels[0] + " (detached)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│  Süreç:   pid "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│  Config:  bilgiler.yml (2 bot)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│  Sunucu:  bilinmiyor (bilgiler.yml'de server.ip yok)"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n")),
            "╯\n! Bot çalışıyor, ancak hesaplar sayılamadı: bilgiler.yml'de server.ip yok "
            "(screen: tavlon)\n")
      << r.out;

  // The bot prints its line once it runs; logs shows the end of its log as plain text.
  const std::string ready = "fixture bot ready: " + dir + "\n";
  for (int i = 0; i < 100 && tavlon({"logs", "-n", "1"}).out != ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r = tavlon({"logs", "-n", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, ready);
  r = tavlon({"logs", "--session=tavlon"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("> node index.js\n\n" + ready), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;

  r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ '" + labels[0] + "' kapatıldı\n");
  EXPECT_TRUE(screens.labels().empty());
  EXPECT_EQ(tavlon({"status"}).code, 3);
  // The log outlives the session; without it, logs reads the window, and there is none. The bot
  // ends before its window does: what the shell says then (its prompt, "Terminated") follows.
  r = tavlon({"logs"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(ready), std::string::npos) << r.out;
  ASSERT_EQ(unlink(screens.botLog().c_str()), 0);
  r = tavlon({"logs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "✗ Çalışan oturum yok (screen: tavlon)\n");
}

TEST(Commands, StopClosesAndWipesEverySessionOfTheNameAndNoOther) {
  testenv::ScreenDir screens;
  for (const char* name : {"tavlon", "tavlon", "tavlon", "tavlonx"}) {
    ASSERT_TRUE(screens.create(name));
  }
  const std::vector<std::string> three = named(screens, "tavlon");
  ASSERT_EQ(three.size(), 3u);
  // A session whose server was killed stays listed as dead until it is wiped.
  kill(std::stoi(three[1]), SIGKILL);
  for (int i = 0;
       i < 50 && testenv::callOutput({"screen", "-ls"}).find("Dead") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // In the order screen lists them now: the order of its socket folder, which the dead one
  // may have changed on some file systems.
  const std::vector<std::string> listed = named(screens, "tavlon");
  ASSERT_EQ(listed.size(), 3u);

  Ran r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ '" + listed[0] + "' kapatıldı\n✓ '" + listed[1] + "' kapatıldı\n✓ '" +
                       listed[2] + "' kapatıldı\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(named(screens, "tavlon").empty());
  EXPECT_EQ(named(screens, "tavlonx").size(), 1u);

  r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "● Kapatılacak oturum yok (screen: tavlon)\n");
  EXPECT_EQ(named(screens, "tavlonx").size(), 1u);
}

TEST(Commands, ASpinnerOnlyWhenStdoutIsTheTerminal) {
  // stop closes sessions under a spinner, which draws on the controlling terminal.
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "stdout in a file" : "stdout on the terminal");
    testenv::ScreenDir screens;
    ASSERT_TRUE(screens.create("tavlon"));
    testenv::TempDir tmp;
    PtyOptions o = plainOptions(tmp.path(), toFile);
    o.env["SCREENDIR"] = screens.path();
    o.argv = {TAVLON_BIN, "stop"};
    PtyProgram p(o);
    ASSERT_TRUE(p.expectExit(0));
    const bool spun = p.plain().find("⣾ Oturumlar kapatılıyor: tavlon") != std::string::npos;
    EXPECT_EQ(spun, !toFile) << p.raw();
    EXPECT_NE((toFile ? p.stdoutText() : p.plain()).find(" kapatıldı\n"), std::string::npos);
    EXPECT_TRUE(screens.labels().empty());
  }
}

TEST(Commands, StartFailsUnlessTheBotRuns) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  Ran r = tavlon({"start", "--dir", bot.home() + "/yok"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "✗ Kurulum dizini bulunamadı: " + bot.home() + "/yok\n✖ Bot başlatılamadı.\n");
  EXPECT_TRUE(screens.labels().empty());

  // A start script that ends at once: the session stays for the operator to look into, but
  // neither start nor status calls that a running bot.
  const std::string dir = bot.home() + "/kisa";
  fs::create_directories(dir);
  ASSERT_TRUE(testenv::writeFile(
      dir + "/package.json",
      R"({"name": "kisa", "version": "1.0.0", "scripts": {"start": "echo bitti; exit 3"}})"));
  r = tavlon({"start", "--dir", dir});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind("✗ Bot çalışmıyor: başlatma komutu kısa sürede sonlandı\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("│  bitti"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4), "✖ Bot başlatılamadı.\n") << r.out;
  ASSERT_EQ(named(screens, "tavlon").size(), 1u);
  r = tavlon({"status", "--json", "--dir", dir});
  EXPECT_EQ(r.code, 3);
  testenv::YamlFile j(r.out, /*json=*/true);
  EXPECT_EQ(j.text("/state"), "stopped");
  EXPECT_EQ(j.count("/sessions"), 1);
  EXPECT_EQ(j.text("/bot"), "null");
}

// A FIFO that nobody reads at the log's path: start neither waits on it (holding the run lock)
// nor hands it to screen; the bot runs without a log, and the operator is told why.
TEST(Commands, AFifoAtTheLogPathCostsTheLogAlone) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  ASSERT_TRUE(cloneBot(bot, bot.home() + "/tavlon"));
  const std::string log = screens.botLog();
  fs::create_directories(fs::path(log).parent_path());
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  const runResult r = run({TAVLON_BIN, "start"}, {}, {}, seconds(60));
  EXPECT_EQ(r.exitCode, 0) << r.stdout << r.stderr;
  EXPECT_EQ(r.stdout, "! Günlük tutulmuyor: " + log +
                          " normal bir dosya değil (FIFO)\n"
                          "✓ Bot başlatıldı (screen: tavlon)\n"
                          "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n");
  EXPECT_TRUE(bot.waitMarker(seconds(20)).has_value());
  EXPECT_EQ(tavlon({"stop"}).code, 0);
  struct stat st {};
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The lines typed into the session are the program's, not the operator's: bash as the
// session's shell saves none of them, though it saves its history when it is hung up.
TEST(Commands, TheSessionsShellKeepsNoHistory) {
  if (!commandExists("bash")) GTEST_SKIP() << "bash is not installed";
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  testenv::ScopedEnv shell("SHELL", "/bin/bash");
  testenv::ScopedEnv histfile("HISTFILE", std::nullopt);
  ASSERT_TRUE(cloneBot(bot, bot.home() + "/tavlon"));
  ASSERT_EQ(tavlon({"start"}).code, 0);
  ASSERT_TRUE(bot.waitMarker(seconds(20)).has_value());
  // The shell is bash, which would keep its history in the test's HOME.
  const std::string server = screens.labels().at(0).substr(0, screens.labels()[0].find('.'));
  const std::string children =
      testenv::readFile("/proc/" + server + "/task/" + server + "/children");
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(testenv::readFile("/proc/" + children.substr(0, children.find(' ')) + "/comm"),
            "bash\n");
  EXPECT_EQ(tavlon({"stop"}).code, 0);
  EXPECT_FALSE(fs::exists(bot.home() + "/.bash_history"))
      << testenv::readFile(bot.home() + "/.bash_history");
}

TEST(Commands, StatusWithoutScreenCannotTell) {
  testenv::BotHome bot;
  testenv::ToolPath none({});
  Ran r = tavlon({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
            "! Botun durumu anlaşılamadı: screen bulunamadı\n");
  r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 1);
  testenv::YamlFile j(r.out, /*json=*/true);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ(j.text("/state"), "unknown");
  EXPECT_EQ(j.text("/error"), "screen bulunamadı");
}

TEST(Service, UnitTemplateVerifiesAndRunsTheCommands) {
  const std::string unit = std::string(TAVLON_SOURCE_DIR) + "/dist/tavlon@.service";
  const std::string text = testenv::readFile(unit);
  for (const char* line :
       {"\nUser=%i\n", "\nType=notify\n", "\nExecStart=tavlon watch\n", "\nExecStop=tavlon stop\n",
        "\nRestart=on-failure\n", "\nAfter=network-online.target\n",
        "\nWants=network-online.target\n", "\nWantedBy=multi-user.target\n",
        // the boot does not wait for the bot to be ready
        "\nDefaultDependencies=no\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  if (!commandExists("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // A small root holding the targets the unit names and a tavlon to run, so verify checks
  // this file alone and not the machine's own state.
  testenv::TempDir root;
  const std::string system = root / "usr/lib/systemd/system";
  fs::create_directories(system);
  fs::create_directories(root / "usr/bin");
  for (const char* target : {"sysinit.target", "basic.target", "shutdown.target",
                             "multi-user.target", "network-online.target"}) {
    std::error_code ec;
    fs::copy_file(std::string("/usr/lib/systemd/system/") + target, system + "/" + target, ec);
    if (ec) GTEST_SKIP() << "no " << target << " on this machine to verify against";
  }
  fs::copy_file(unit, system + "/tavlon@.service");
  ASSERT_TRUE(testenv::writeFile(root / "usr/bin/tavlon", "#!/bin/sh\n"));
  chmod((root / "usr/bin/tavlon").c_str(), 0755);
  // --man=no: the manual page that Documentation= names is not installed in the small root.
  const runResult r =
      run({"systemd-analyze", "verify", "--man=no", "--root=" + root.path(), "tavlon@.service"}, {},
          {}, seconds(60));
  EXPECT_EQ(r.exitCode, 0) << r.stdout << r.stderr;
  EXPECT_EQ(r.stdout + r.stderr, "");  // warnings, such as unknown keys, do not fail verify
}

TEST(Service, MakeInstallPutsTheUnitBesideTheProgram) {
  testenv::TempDir prefix;
  // By component: the manifest that make uninstall reads is left as a real install wrote it.
  const runResult r = run({"cmake", "--install", TAVLON_BUILD_DIR, "--component", "Unspecified",
                           "--prefix", prefix.path()},
                          {}, {}, seconds(120));
  ASSERT_TRUE(r.ok) << r.stdout << r.stderr;
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/tavlon"));
  EXPECT_EQ(testenv::readFile(prefix / "lib/systemd/system/tavlon@.service"),
            testenv::readFile(std::string(TAVLON_SOURCE_DIR) + "/dist/tavlon@.service"));
}
