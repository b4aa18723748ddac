// The watcher and the bot's log, with real screen, npm and the fixture bot: crashes brought
// back, a crash loop given up, a stop respected, events handed to a program, the log kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

/// The built program running in the background, stdout and stderr into a file.
class Watcher {
 public:
  Watcher(const std::string& out, std::vector<std::string> args) : out_(out) {
    args.insert(args.begin(), TAVLON_BIN);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Watcher() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  std::string output() const { return testenv::readFile(out_); }
  /// The exit status once it ended within timeout, else nullopt.
  std::optional<int> wait(seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         !status_ && std::chrono::steady_clock::now() < end;) {
      int ws = 0;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      } else {
        std::this_thread::sleep_for(milliseconds(100));
      }
    }
    return status_;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// Waits until check holds, for at most timeout; true when it did.
template <typename F>
bool eventually(F check, seconds timeout = seconds(90)) {
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end;) {
    if (check()) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return check();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// A bot installed as far as watch needs it, and an event program recording what it got.
struct WatchedBot {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  std::string dir = bot.home() + "/tavlon";
  std::string events = bot.tmp() / "events";
  std::string program = bot.tmp() / "on-event";
  testenv::ScopedEnv delay{"TAVLON_TEST_RESTART_DELAY", "200"};

  WatchedBot() {
    EXPECT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
    testenv::writeScript(program,
                         "echo \"$TAVLON_EVENT|$TAVLON_SESSION|$TAVLON_DIR|$TAVLON_EXIT|"
                         "$TAVLON_RESTARTS\" >> '" +
                             events + "'");
  }
  /// Kills the bot's node process once it has written a fresh marker; false when none came.
  bool killBot() {
    const auto marker = bot.waitMarker(seconds(90));
    if (!marker) return false;
    fs::remove(bot.marker());
    return kill(std::stoi(marker->pid), SIGKILL) == 0;
  }
  std::string eventsText() const { return testenv::readFile(events); }
  std::string json() const {
    return run({TAVLON_BIN, "status", "--json", "--dir", dir}, {}, {}, seconds(60)).stdout;
  }
};

}  // namespace

TEST(Watch, AKilledBotComesBackAndAStopEndsTheWatcher) {
  WatchedBot w;
  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", w.dir, "--on-event", w.program});
  ASSERT_TRUE(eventually([&] { return w.eventsText() == "started|tavlon|" + w.dir + "||0\n"; }))
      << w.eventsText() << watcher.output();
  {
    const std::string status = w.json();
    testenv::YamlFile j(status, /*json=*/true);
    EXPECT_EQ(j.text("/state"), "running");
    EXPECT_EQ(j.text("/watch/pid"), std::to_string(watcher.pid()));
    EXPECT_EQ(j.text("/watch/restarts"), "0");
    EXPECT_EQ(j.text("/watch/last_exit"), "null");
  }

  ASSERT_TRUE(w.killBot());
  ASSERT_TRUE(eventually([&] { return count(w.eventsText(), "started|") == 2; }))
      << w.eventsText() << watcher.output();
  EXPECT_EQ(w.eventsText(), "started|tavlon|" + w.dir + "||0\ncrashed|tavlon|" + w.dir +
                                "|137|0\nrestarting|tavlon|" + w.dir + "|137|1\nstarted|tavlon|" +
                                w.dir + "|137|1\n");
  const std::string out = watcher.output();
  EXPECT_NE(out.find("] Bot durdu (screen: tavlon): sinyal 9 (SIGKILL)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("] Bot 1 sn sonra yeniden başlatılacak (1. yeniden başlatma)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("│  fixture bot ready: " + w.dir), std::string::npos) << "last lines: " << out;
  {
    const std::string status = w.json();
    testenv::YamlFile j(status, /*json=*/true);
    EXPECT_EQ(j.text("/watch/restarts"), "1");
    EXPECT_EQ(j.text("/watch/last_exit"), "137");
    const std::int64_t at = std::stoll(j.text("/watch/last_crash_at"));
    EXPECT_LE(std::abs(at - std::int64_t(std::time(nullptr))), 120) << at;
  }
  // The log keeps what the bot said before the crash, beside what it says now.
  EXPECT_TRUE(eventually(
      [&] { return count(testenv::readFile(w.screens.botLog()), "fixture bot ready: ") == 2; },
      seconds(30)))
      << testenv::readFile(w.screens.botLog());

  const runResult stop = run({TAVLON_BIN, "stop"}, {}, {}, seconds(60));
  EXPECT_TRUE(stop.ok) << stop.stdout;
  EXPECT_EQ(watcher.wait(seconds(60)), 0) << watcher.output();
  EXPECT_EQ(w.eventsText().substr(w.eventsText().rfind("\n", w.eventsText().size() - 2) + 1),
            "stopped|tavlon|" + w.dir + "|137|1\n");
  EXPECT_NE(watcher.output().find("] Oturum kapatıldı, izleme bitti (screen: tavlon)\n"),
            std::string::npos);
  std::this_thread::sleep_for(seconds(2));
  EXPECT_TRUE(w.screens.labels().empty()) << "nothing restarted the bot";
  const std::string status = w.json();
  testenv::YamlFile j(status, /*json=*/true);
  EXPECT_EQ(j.text("/watch"), "null");
}

// The operator's stop while a restart waits is a stop too: nothing comes back after the delay.
TEST(Watch, AStopWhileARestartWaitsIsAStop) {
  WatchedBot w;
  testenv::ScopedEnv delay("TAVLON_TEST_RESTART_DELAY", "10000");
  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", w.dir, "--on-event", w.program});
  ASSERT_TRUE(eventually([&] { return count(w.eventsText(), "started|") == 1; }))
      << w.eventsText() << watcher.output();
  ASSERT_TRUE(w.killBot()) << watcher.output();
  ASSERT_TRUE(eventually([&] { return count(w.eventsText(), "restarting|") == 1; }))
      << w.eventsText() << watcher.output();
  const runResult stop = run({TAVLON_BIN, "stop"}, {}, {}, seconds(60));
  EXPECT_TRUE(stop.ok) << stop.stdout;
  EXPECT_EQ(watcher.wait(seconds(60)), 0) << watcher.output();
  EXPECT_EQ(w.eventsText().substr(w.eventsText().rfind("\n", w.eventsText().size() - 2) + 1),
            "stopped|tavlon|" + w.dir + "|137|1\n");
  EXPECT_EQ(count(w.eventsText(), "started|"), 1u) << w.eventsText();
  EXPECT_TRUE(w.screens.labels().empty()) << "nothing restarted the bot";
}

// SIGTERM while the event program hangs: the program is told to end and the watcher ends
// with it, instead of waiting out the program's time limit.
TEST(Watch, ASignalEndsTheWatcherAndItsHangingEventProgram) {
  WatchedBot w;
  const std::string pid = w.bot.tmp() / "event-pid", told = w.bot.tmp() / "event-told";
  testenv::writeScript(w.program, "trap 'echo term > \"" + told +
                                      "\"; exit 0' TERM\n"
                                      "echo $$ > \"" +
                                      pid + ".part\"; mv \"" + pid + ".part\" \"" + pid +
                                      "\"\nsleep 600 & wait");
  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", w.dir, "--on-event", w.program});
  ASSERT_TRUE(eventually([&] { return fs::exists(pid); })) << watcher.output();
  kill(watcher.pid(), SIGTERM);
  EXPECT_EQ(watcher.wait(seconds(60)), 0) << watcher.output();
  EXPECT_EQ(testenv::readFile(told), "term\n")
      << "the program got its SIGTERM: " << watcher.output();
  EXPECT_EQ(watcher.output().find("zaman aşımı"), std::string::npos) << watcher.output();
  EXPECT_NE(watcher.output().find("] İzleyici sonlandırıldı; bot olduğu gibi bırakıldı"),
            std::string::npos)
      << watcher.output();
}

TEST(Watch, FiveQuickDeathsEndTheWatcherWithTheLastLines) {
  WatchedBot w;
  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", w.dir, "--on-event", w.program});
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(w.killBot()) << watcher.output();
  }
  EXPECT_EQ(watcher.wait(seconds(120)), 1) << watcher.output();
  const std::string out = watcher.output();
  EXPECT_EQ(count(out, "] Bot durdu (screen: tavlon): sinyal 9 (SIGKILL)\n"), 5u) << out;
  EXPECT_EQ(count(out, "Oturumun son satırları"), 5u) << out;
  EXPECT_NE(out.find("] Bot 10 dk içinde 5 kez durdu; yeniden başlatılmayacak, oturum incelemeniz "
                     "için bırakıldı (screen: tavlon)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("tavlon-exit"), std::string::npos) << "the probe stays out of the lines";
  const std::string events = w.eventsText();
  EXPECT_EQ(count(events, "restarting|"), 4u) << events;
  EXPECT_EQ(events.substr(events.rfind("\n", events.size() - 2) + 1),
            "gave-up|tavlon|" + w.dir + "|137|4\n");
  EXPECT_EQ(w.screens.labels().size(), 1u) << "the session is left to look at";
}

// A stall restarts the bot; an operator's stop that lands after the watcher chose to restart
// and before the restart takes the lock is final all the same. The event program stops the bot
// at the second restart's announcement, a point in the watcher's own order of steps, so the
// stop always falls into that window, however fast the machine is.
TEST(Watch, NoAccountOnAServerThatAnswersIsAStallAndAStopDuringItsRestartIsFinal) {
  WatchedBot w;
  testenv::ScopedEnv check("TAVLON_TEST_CHECK_INTERVAL", "300");
  // The server answers its ping but closes the only account's login at once, and the fixture
  // bot never reconnects: a bot that has given up.
  w.bot.game().refuse("Yalniz");
  ASSERT_TRUE(testenv::writeFile(
      w.dir + "/bilgiler.yml",
      "server:\n  ip: \"127.0.0.1\"\n  port: " + std::to_string(w.bot.game().port()) +
          "\n  version: \"1.21.8\"\nbots:\n  - username: Yalniz\n"
          "    password: \"abc\"\n"));
  const std::string stopOut = w.bot.tmp() / "stop-out";
  testenv::writeScript(w.program,
                       "echo \"$TAVLON_EVENT|$TAVLON_RESTARTS\" >> '" + w.events +
                           "'\n"
                           "if [ \"$TAVLON_EVENT\" = restarting ] && [ \"$TAVLON_RESTARTS\" = 2 ]; "
                           "then '" TAVLON_BIN "' stop > '" +
                           stopOut + "' 2>&1; echo \"stop=$?\" >> '" + stopOut + "'; fi");
  Watcher watcher(w.bot.tmp() / "out",
                  {"watch", "--dir", w.dir, "--on-event", w.program, "--stall-minutes", "1"});
  EXPECT_EQ(watcher.wait(seconds(240)), 0) << w.eventsText() << watcher.output();
  EXPECT_EQ(w.eventsText(),
            "started|0\nstalled|0\nrestarting|1\nstarted|1\nstalled|1\nrestarting|2\n"
            "stopped|2\n")
      << watcher.output();
  EXPECT_NE(testenv::readFile(stopOut).find("kapatıldı\nstop=0\n"), std::string::npos)
      << testenv::readFile(stopOut);
  EXPECT_NE(watcher.output().find("] Oturum kapatıldı, izleme bitti (screen: tavlon)\n"),
            std::string::npos)
      << watcher.output();
  EXPECT_TRUE(w.screens.labels().empty()) << "nothing restarted the bot";
}

TEST(BotLog, TurkishTextKeptExactlyRotatedAtItsLimitAndReadPlain) {
  WatchedBot w;
  const std::string say = "hoş geldin, ışınlandın — çöğüşİ \x1b[1;32myeşil\x1b[0m";
  testenv::ScopedEnv sayIt("TAVLON_TEST_SAY", say);
  testenv::ScopedEnv limit("TAVLON_TEST_LOG_LIMIT", "100");
  testenv::ScopedEnv check("TAVLON_TEST_CHECK_INTERVAL", "300");
  const std::string log = w.screens.botLog();

  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", w.dir});
  ASSERT_TRUE(eventually([&] {
    return testenv::readFile(log + ".1").find(say) != std::string::npos;
  })) << "the watcher rotates the log once it passed its limit: "
      << watcher.output();
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((log + ".1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(testenv::readFile(log + ".1").find(say + "\r\n"), std::string::npos);

  // Read back: the escape sequences are left out, the Turkish text is kept.
  runResult logs = run({TAVLON_BIN, "logs", "-n", "2"}, {}, {}, seconds(60));
  EXPECT_EQ(logs.stdout,
            "fixture bot ready: " + w.dir + "\nhoş geldin, ışınlandın — çöğüşİ yeşil\n");

  // screen goes on in the new file: the shell's words after the crash land there.
  ASSERT_TRUE(w.killBot());
  ASSERT_TRUE(eventually([&] {
    return testenv::readFile(log).find("tavlon-exit=137") != std::string::npos ||
           testenv::readFile(log + ".1").find("tavlon-exit=137") != std::string::npos;
  })) << watcher.output();
  std::string all;
  EXPECT_TRUE(eventually([&] {
    all.clear();
    for (const char* suffix : {".3", ".2", ".1", ""}) all += testenv::readFile(log + suffix);
    return count(all, say) == 2;
  })) << "nothing lost across rotations: "
      << all;
  EXPECT_FALSE(fs::exists(log + ".4"));

  // SIGTERM ends the watcher alone.
  kill(watcher.pid(), SIGTERM);
  EXPECT_EQ(watcher.wait(seconds(60)), 0);
  EXPECT_NE(watcher.output().find("] İzleyici sonlandırıldı; bot olduğu gibi bırakıldı"),
            std::string::npos)
      << watcher.output();
  const std::string status = w.json();
  testenv::YamlFile j(status, /*json=*/true);
  EXPECT_EQ(j.text("/state"), "running");
  EXPECT_EQ(j.text("/watch"), "null");
}

// The watcher's rotation under a bot that goes on writing: screen follows the log to its new
// file, the moved ones stop growing, nothing is lost between them and three are kept.
TEST(BotLog, ScreenGoesOnInTheNewFileAfterTheWatchersRotation) {
  WatchedBot w;
  testenv::ScopedEnv limit("TAVLON_TEST_LOG_LIMIT", "1000");
  testenv::ScopedEnv check("TAVLON_TEST_CHECK_INTERVAL", "300");
  const std::string dir = w.bot.home() + "/sayan";
  fs::create_directories(dir);
  ASSERT_TRUE(testenv::writeFile(
      dir + "/say.sh", "i=0; while :; do i=$((i+1)); echo \"satır $i\"; sleep 0.02; done\n"));
  ASSERT_TRUE(testenv::writeFile(
      dir + "/package.json",
      R"({"name": "sayan", "version": "1.0.0", "scripts": {"start": "sh say.sh"}})"));
  const std::string log = w.screens.botLog();
  // The numbers of the lines "satır N" in a file, in order.
  const auto numbers = [](const std::string& file) {
    std::vector<long> out;
    const std::string text = testenv::readFile(file);
    for (auto at = text.find("satır "); at != std::string::npos; at = text.find("satır ", at + 1)) {
      const std::size_t digits = at + std::string("satır ").size();
      if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        out.push_back(std::stol(text.substr(digits)));
    }
    return out;
  };

  Watcher watcher(w.bot.tmp() / "out", {"watch", "--dir", dir});
  ASSERT_TRUE(eventually([&] { return fs::exists(log + ".3"); }, seconds(60)))
      << "three rotations: " << watcher.output();
  // The watcher ends alone; no rotation from here on, and the bot goes on writing.
  kill(watcher.pid(), SIGTERM);
  ASSERT_EQ(watcher.wait(seconds(60)), 0) << watcher.output();
  std::vector<std::uintmax_t> sizes;
  for (const char* suffix : {".1", ".2", ".3"}) sizes.push_back(fs::file_size(log + suffix));
  ASSERT_FALSE(numbers(log + ".1").empty());
  const long lastMoved = numbers(log + ".1").back();
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = numbers(log);
        return !now.empty() && now.back() > lastMoved + 20;
      },
      seconds(30)))
      << "the bot's next lines reach the new file: " << testenv::readFile(log);
  std::vector<std::uintmax_t> after;
  for (const char* suffix : {".1", ".2", ".3"}) after.push_back(fs::file_size(log + suffix));
  EXPECT_EQ(after, sizes) << "the moved files no longer grow";
  for (const auto size : after) EXPECT_LT(size, 4000u) << "each about its limit";
  EXPECT_FALSE(fs::exists(log + ".4"));

  std::vector<long> all;
  for (const char* suffix : {".3", ".2", ".1", ""}) {
    const auto part = numbers(log + suffix);
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_FALSE(all.empty());
  for (std::size_t k = 1; k < all.size(); ++k) {
    ASSERT_EQ(all[k], all[k - 1] + 1) << "no line lost between the files";
  }
  EXPECT_EQ(run({TAVLON_BIN, "stop"}, {}, {}, seconds(60)).exitCode, 0);
}
