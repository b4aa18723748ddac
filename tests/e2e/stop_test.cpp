// A stop that stops: bots that ignore SIGHUP or SIGTERM, a bot whose npm died, a bot stopped by
// a signal, and a screen that cannot list its sessions, with real screen, npm and processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
  std::int64_t code = -1;
  std::string out;
};

Ran tavlon(std::vector<std::string> args) {
  args.insert(args.begin(), TAVLON_BIN);
  const runResult r = run(args, {}, {}, std::chrono::seconds(120));
  return {r.exitCode, r.stdout + r.stderr};
}

/// The state letter /proc gives pid, or 0 once it is gone.
char stateOf(const std::string& pid) {
  const std::string stat = testenv::readFile("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool alive(const std::string& pid) {
  const char s = stateOf(pid);
  return s != 0 && s != 'Z' && s != 'X';
}

/// A bot folder whose start script runs script (by sh, through npm).
std::string botFolder(const testenv::BotHome& bot, const std::string& name,
                      const std::string& script) {
  const std::string dir = bot.home() + "/" + name;
  fs::create_directories(dir);
  std::string escaped;
  for (char c : script) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  testenv::writeFile(
      dir + "/package.json",
      R"({"name": "b", "version": "1.0.0", "scripts": {"start": ")" + escaped + "\"}}");
  return dir;
}

/// The pid the start script wrote into pidfile, once it is there.
std::string waitPid(const std::string& file) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = testenv::readFile(file);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

/// The fixture bot cloned into HOME/tavlon and started; what it recorded, or nullopt.
std::optional<testenv::BotMarker> startFixtureBot(const testenv::BotHome& bot) {
  const std::string dir = bot.home() + "/tavlon";
  if (testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}) != 0) return std::nullopt;
  if (tavlon({"start"}).code != 0) return std::nullopt;
  return bot.waitMarker(20s);
}

}  // namespace

// screen's quit hangs the window up; a bot that ignores that (or SIGTERM as well) must still go,
// and only then is the session reported closed.
TEST(Stop, EndsABotThatIgnoresHangUpAndTerm) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  for (const char* traps : {"HUP", "HUP TERM"}) {
    SCOPED_TRACE(traps);
    const std::string dir = botFolder(
        bot, "b",
        std::string("trap '' ") + traps + "; echo $$ > pid.part; mv pid.part pid; exec sleep 300");
    fs::remove(dir + "/pid");
    Ran r = tavlon({"start", "--dir", dir});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string pid = waitPid(dir + "/pid");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(screens.labels().size(), 1u);
    const std::string label = screens.labels()[0];
    r = tavlon({"stop"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "✓ '" + label + "' kapatıldı\n");
    EXPECT_FALSE(alive(pid)) << pid << " state " << stateOf(pid);
    EXPECT_TRUE(screens.labels().empty());
    if (alive(pid)) kill(std::stoi(pid), SIGKILL);
  }
}

// A bot that says goodbye on SIGTERM is heard: its processes end before its window goes, so
// its last line reaches the log.
TEST(Stop, TheBotsLastWordsReachTheLog) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  // The line it prints is not the script's text, which npm shows as it starts it.
  const std::string dir =
      botFolder(bot, "veda",
                "trap 'echo hoşça kalın $((6*7)); exit 0' TERM; echo $$ > pid.part; mv pid.part "
                "pid; sleep 300 & wait");
  Ran r = tavlon({"start", "--dir", dir});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_FALSE(waitPid(dir + "/pid").empty());
  const std::string label = screens.labels().at(0);
  r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "✓ '" + label + "' kapatıldı\n");
  EXPECT_TRUE(screens.labels().empty());
  const std::string log = testenv::readFile(screens.botLog());
  EXPECT_NE(log.find("hoşça kalın 42\r\n"), std::string::npos) << log;
}

// npm killed, node lives on below nobody: status sees it, start leaves it alone, stop ends it.
TEST(Stop, FindsTheBotAfterItsNpmDied) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const auto marker = startFixtureBot(bot);
  ASSERT_TRUE(marker.has_value());
  Ran r = tavlon({"status", "--json"});
  testenv::YamlFile before(r.out, /*json=*/true);
  const std::string npm = before.text("/bot/pid");
  ASSERT_NE(npm, marker->pid) << "npm is shown, node is below it";
  ASSERT_EQ(kill(std::stoi(npm), SIGKILL), 0);
  for (int i = 0; i < 100 && alive(npm); ++i) std::this_thread::sleep_for(50ms);

  r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 0) << r.out;
  testenv::YamlFile after(r.out, /*json=*/true);
  EXPECT_EQ(after.text("/state"), "running");
  EXPECT_NE(after.text("/bot/pid"), npm);
  EXPECT_TRUE(alive(after.text("/bot/pid")));

  fs::remove(bot.marker());
  r = tavlon({"start"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ Bot zaten çalışıyor (screen: tavlon)\n");
  EXPECT_FALSE(fs::exists(bot.marker())) << "no second bot";

  // With its session gone too, the bot is still found and ended.
  const std::string label = screens.labels().at(0);
  ASSERT_EQ(testenv::call({"screen", "-S", label, "-X", "quit"}), 0);
  for (int i = 0; i < 100 && !screens.labels().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(alive(marker->pid));
  EXPECT_EQ(tavlon({"status"}).code, 0);
  r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("✓ Oturumsuz kalan bot süreçleri kapatıldı (pid ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(marker->pid), std::string::npos) << r.out;
  EXPECT_FALSE(alive(marker->pid));
  EXPECT_EQ(tavlon({"status"}).code, 3);
}

TEST(Stop, ABotStoppedByASignalIsNotRunning) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const auto marker = startFixtureBot(bot);
  ASSERT_TRUE(marker.has_value());
  ASSERT_EQ(kill(std::stoi(marker->pid), SIGSTOP), 0);
  for (int i = 0; i < 100 && stateOf(marker->pid) != 'T'; ++i) std::this_thread::sleep_for(50ms);

  Ran r = tavlon({"status", "--json"});
  EXPECT_EQ(r.code, 3) << r.out;
  testenv::YamlFile j(r.out, /*json=*/true);
  EXPECT_EQ(j.text("/state"), "suspended");
  EXPECT_EQ(j.text("/running"), "false");
  EXPECT_EQ(j.text("/bot/pid"), marker->pid);
  r = tavlon({"status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find(", sinyalle durdurulmuş"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
            "! Bot sinyalle durdurulmuş (pid " + marker->pid +
                ", screen: tavlon); sürdürmek için: kill -CONT " + marker->pid + "\n");

  r = tavlon({"stop"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(alive(marker->pid));
}

// A session that is gone by the end of the settle wait is no start.
TEST(Stop, StartFailsWhenItsSessionVanishes) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = botFolder(bot, "b", "sleep 3; screen -S \"$STY\" -X quit; sleep 60");
  const Ran r = tavlon({"start", "--dir", dir});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, "✗ Oturum başlatma sırasında kapandı\n✖ Bot başlatılamadı.\n");
}

// A screen that cannot list its sessions tells nothing: status and stop say so, start starts
// nothing.
TEST(Stop, AScreenThatCannotListCannotTell) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
  const struct {
    const char* what;
    std::function<void()> spoil, mend;
    std::string reason;
  } kCases[] = {
      {"mode 0755", [&] { chmod(screens.path().c_str(), 0755); },
       [&] { chmod(screens.path().c_str(), 0700); },
       "Directory " + screens.path() + " must have mode 700."},
      {"another user's folder", [&] { (void)!chown(screens.path().c_str(), 65534, 65534); },
       [&] { (void)!chown(screens.path().c_str(), 0, 0); },
       "You are not the owner of " + screens.path() + "."},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const std::string line =
        "! Botun durumu anlaşılamadı: screen oturumları okunamadı: " + c.reason + "\n";
    Ran r = tavlon({"status"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(r.out.rfind("╯\n") + 4),
              "! Botun durumu anlaşılamadı: screen oturumları okunamadı: " + c.reason + "\n");
    r = tavlon({"stop"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, line);
    r = tavlon({"start"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, line);
    c.mend();
  }
  EXPECT_TRUE(screens.labels().empty());
}

// A screen that hangs is cut at its time limit and tells nothing either.
TEST(Stop, AHangingScreenCannotTell) {
  testenv::BotHome bot;
  testenv::ToolPath path({"sh", "sleep"});
  testenv::writeScript(path.bin() + "/screen", "exec sleep 60");
  const Ran r = tavlon({"stop"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind("! Botun durumu anlaşılamadı: screen oturumları okunamadı: ", 0), 0u)
      << r.out;
}

namespace {

/// Where a process carrying the bot's marker and this test's SCREENDIR is made.
enum class Place { ChildPidNamespace, OwnMountsOtherScreenFolder, OwnMountsSameScreenFolder };

/// The pid (as this namespace numbers it) of a sleeping process marked for the session
/// "tavlon" and made in place, or why the machine cannot make it (a skip's reason).
struct Made {
  int pid = 0;
  std::string cannot;
};

Made markedProcessIn(Place place) {
  // Everything the children need, made before fork.
  std::vector<std::string> envTexts = {std::string("TAVLON_BOT=tavlon:elsewhere")};
  for (char** e = environ; *e != nullptr; ++e) envTexts.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& t : envTexts) envp.push_back(t.data());
  envp.push_back(nullptr);
  const std::string screenDir = std::getenv("SCREENDIR");
  char sleepPath[] = "/bin/sleep", sleepName[] = "sleep", seconds[] = "300";
  char* argv[] = {sleepName, seconds, nullptr};
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return {0, "no pipe"};
  const pid_t middle = fork();
  if (middle == 0) {
    // Answers "pid N" or "cannot <what>: <reason>"; the sleeper is made by one more fork, as a
    // new PID namespace takes only the children of the process that made it.
    std::string reply;
    const auto cannot = [&reply](const char* what) {
      reply = std::string("cannot ") + what + ": " + std::strerror(errno);
    };
    if (place == Place::ChildPidNamespace && unshare(CLONE_NEWPID) != 0) {
      cannot("a PID namespace of its own");
    } else if (place != Place::ChildPidNamespace && unshare(CLONE_NEWNS) != 0) {
      cannot("a mount namespace of its own");
    } else if (place == Place::OwnMountsOtherScreenFolder &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      cannot("a private mount of /");
    } else if (place == Place::OwnMountsOtherScreenFolder &&
               mount("tavlon-test", screenDir.c_str(), "tmpfs", 0, "mode=0700") != 0) {
      cannot("a tmpfs over the screen folder");
    } else if (const pid_t sleeper = fork(); sleeper == 0) {
      execve(sleepPath, argv, envp.data());
      _exit(127);
    } else {
      reply = "pid " + std::to_string(sleeper);
    }
    (void)!write(answer[1], reply.data(), reply.size());
    _exit(0);
  }
  close(answer[1]);
  std::string reply;
  char buf[256];
  for (ssize_t n; (n = read(answer[0], buf, sizeof buf)) > 0;) reply.append(buf, std::size_t(n));
  close(answer[0]);
  waitpid(middle, nullptr, 0);
  if (reply.rfind("pid ", 0) == 0) return {std::stoi(reply.substr(4)), ""};
  return {0, reply.empty() ? std::string("cannot fork") : reply.substr(7)};
}

}  // namespace

// A process with the bot's marker and screen folder is the bot's only in this PID namespace and
// where that folder is the one this run sees: a container's bot (a child PID namespace, or
// mounts of its own with another folder at the path) is neither ended by stop nor counted by
// status; one with mounts of its own that keep the folder, as the systemd unit's
// (PrivateMounts=yes) keep /run/screen, is.
TEST(Stop, OnlyTheBotOfThisPidNamespaceAndScreenFolderIsOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make namespaces";
  testenv::ScreenDir screens;
  const struct {
    Place place;
    bool ours;
    const char* what;
  } kCases[] = {
      {Place::ChildPidNamespace, false, "a child PID namespace"},
      {Place::OwnMountsOtherScreenFolder, false, "mounts of its own, another screen folder"},
      {Place::OwnMountsSameScreenFolder, true, "mounts of its own, the same screen folder"},
  };
  std::string cannot;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Made made = markedProcessIn(c.place);
    if (made.pid == 0) {
      cannot += std::string(cannot.empty() ? "" : "; ") + c.what + ": " + made.cannot;
      continue;
    }
    const std::string pid = std::to_string(made.pid);
    for (int i = 0; i < 100 && testenv::readFile("/proc/" + pid + "/environ").find("TAVLON_BOT=") ==
                                   std::string::npos;
         ++i) {
      std::this_thread::sleep_for(50ms);  // until it has exec'd
    }
    Ran r = tavlon({"status", "--json"});
    testenv::YamlFile j(r.out, /*json=*/true);
    EXPECT_EQ(j.text("/state"), c.ours ? "running" : "stopped") << r.out;
    EXPECT_EQ(r.code, c.ours ? 0 : 3) << r.out;
    r = tavlon({"stop"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, c.ours ? "✓ Oturumsuz kalan bot süreçleri kapatıldı (pid " + pid + ")\n"
                            : "● Kapatılacak oturum yok (screen: tavlon)\n");
    EXPECT_EQ(alive(pid), !c.ours);
    kill(made.pid, SIGKILL);
  }
  if (!cannot.empty()) GTEST_SKIP() << "this machine cannot make " << cannot;
}
