// One run at a time: commands fired together, as a systemd unit and a cron line do, and a run
// that waits for another.
#include "bot/lock.h"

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
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "pty.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ran {
  std::int64_t code = -1;
  std::string out;
};

Ran tavlon(std::vector<std::string> args) {
  args.insert(args.begin(), TAVLON_BIN);
  const runResult r = run(args, {}, {}, std::chrono::seconds(150));
  return {r.exitCode, r.stdout + r.stderr};
}

std::vector<std::string> named(const testenv::ScreenDir& screens, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& l : screens.labels()) {
    if (l.substr(l.find('.') + 1) == name) out.push_back(l);
  }
  return out;
}

}  // namespace

// Two starts at once leave one session and one bot; the second start line is never typed into
// the running bot's window. Three tries, or as many as fit in two minutes.
TEST(Lock, TwoStartsAtOnceStartOneBot) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
  const auto until = Clock::now() + 120s;
  for (int attempt = 0; attempt < 3 && Clock::now() < until; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    auto first = std::async(std::launch::async, [] { return tavlon({"start"}); });
    auto second = std::async(std::launch::async, [] { return tavlon({"start"}); });
    const Ran a = first.get(), b = second.get();
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(b.code, 0) << b.out;
    const std::string already = "✓ Bot zaten çalışıyor (screen: tavlon)\n";
    EXPECT_TRUE((a.out == already) != (b.out == already)) << a.out << "\n--\n" << b.out;
    EXPECT_EQ(named(screens, "tavlon").size(), 1u);
    const Ran logs = tavlon({"logs"});
    EXPECT_EQ(logs.out.find("npm start", logs.out.find("npm start") + 1), std::string::npos)
        << "one start line only:\n"
        << logs.out;
    EXPECT_EQ(tavlon({"stop"}).code, 0);
    EXPECT_TRUE(screens.labels().empty());
    // The bot's log keeps every session's lines: the next try reads only its own.
    unlink(screens.botLog().c_str());
  }
}

// A run that finds the lock taken says whose it is while it waits, on the terminal, and goes on
// once the holder lets go.
TEST(Lock, AStopWaitsForTheHolder) {
  testenv::ScreenDir screens;
  testenv::TempDir tmp;
  testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", tmp.path());
  std::optional<RunLock> held = acquireRunLock(0ms, nullptr);
  ASSERT_TRUE(held.has_value());
  PtyOptions o = plainOptions(tmp.path(), /*stdoutToFile=*/false);
  o.env["SCREENDIR"] = screens.path();
  o.argv = {TAVLON_BIN, "stop"};
  PtyProgram p(o);
  EXPECT_TRUE(p.expectSeen("Başka bir tavlon işlemi sürüyor (pid " + std::to_string(getpid()) +
                           "), bekleniyor..."));
  EXPECT_EQ(p.exitCode(), -1) << "still waiting";
  held.reset();
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_NE(p.plain().find("Kapatılacak oturum yok (screen: tavlon)"), std::string::npos)
      << p.plain();
}

// A login shell, whose XDG_RUNTIME_DIR pam_systemd sets to /run/user/<uid>, and the system
// unit's watcher, which has none, take one lock, whichever holds it. The holder runs in a mount
// namespace of its own with a fresh /run/user and lock folder, so neither the machine's nor
// another run's are touched; the waiting run enters that namespace.
TEST(Lock, ALoginShellAndAUnitTakeOneLock) {
  const std::string nsenter = "/usr/bin/nsenter";
  if (geteuid() != 0 || access("/run/user", F_OK) != 0 || access(nsenter.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "needs root, nsenter and a /run/user folder to mount a stand-in over";
  }
  const std::string uid = std::to_string(geteuid());
  const std::string shared = "/tmp/tavlon-" + uid, login = "/run/user/" + uid;
  mkdir(shared.c_str(), 0700);  // a mount point here; the lock's folder to the program
  for (const bool holderLoggedIn : {false, true}) {
    SCOPED_TRACE(holderLoggedIn ? "a login shell holds it" : "the unit holds it");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // The first word of the answer: "ok", "skip" (the machine cannot make the namespace, as a
      // chroot, where / is no mount point, refuses its private mount) or "fail".
      std::string answer = "ok";
      const auto refused = [&answer](const char* what) {
        answer = std::string("skip ") + what + ": " + std::strerror(errno);
      };
      std::optional<RunLock> lock;
      if (unshare(CLONE_NEWNS) != 0) {
        refused("a mount namespace of its own");
      } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refused("a private mount of /");
      } else if (mount("tavlon-test", shared.c_str(), "tmpfs", 0, "mode=0700") != 0 ||
                 mount("tavlon-test", "/run/user", "tmpfs", 0, "mode=0755") != 0) {
        refused("a tmpfs");
      } else if (mkdir(login.c_str(), 0700) != 0) {
        answer = "fail mkdir " + login + ": " + std::strerror(errno);
      } else {
        if (holderLoggedIn) {
          setenv("XDG_RUNTIME_DIR", login.c_str(), 1);
        } else {
          unsetenv("XDG_RUNTIME_DIR");
        }
        RunLockFailure failure;
        lock = acquireRunLock(0ms, &failure);
        if (!lock) answer = "fail " + failure.message;
      }
      answer += "\n";
      (void)!write(ready[1], answer.data(), answer.size());
      sleep(60);  // ended by the parent
      _exit(0);
    }
    close(ready[1]);
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) > 0;) {
      answer.append(buf, std::size_t(n));
      if (answer.back() == '\n') break;
    }
    close(ready[0]);
    if (answer != "ok\n") {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
      if (answer.rfind("skip ", 0) == 0)
        GTEST_SKIP() << "the holder cannot have " << answer.substr(5);
      FAIL() << "the holder found no lock: " << answer;
    }

    testenv::ScreenDir screens;
    testenv::TempDir tmp;
    PtyOptions o = plainOptions(tmp.path(), /*stdoutToFile=*/false);
    o.env["SCREENDIR"] = screens.path();
    if (holderLoggedIn) {
      o.env.erase("XDG_RUNTIME_DIR");
    } else {
      o.env["XDG_RUNTIME_DIR"] = login;
    }
    o.argv = {nsenter, "-t", std::to_string(holder), "-m", "--", TAVLON_BIN, "stop"};
    PtyProgram p(o);
    EXPECT_TRUE(p.expectSeen("Başka bir tavlon işlemi sürüyor (pid " + std::to_string(holder) +
                             "), bekleniyor..."));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(p.expectExit(0));
  }
}

// Anything but a folder of the user's own where the lock's folder belongs (another user made it
// first, or a file or a link stands there) does not stop the user's runs: they fall back to a
// folder below the user's home, all of them to the same one from then on, and say where the
// lock is.
TEST(Lock, AForeignLockFolderMovesTheLockBelowTheUsersHome) {
  const struct {
    const char* what;
    std::function<bool(const std::string&)> occupy;
    const char* reason;
  } kCases[] = {
      {"another user's folder",
       [](const std::string& p) {
         return mkdir(p.c_str(), 0755) == 0 && chown(p.c_str(), 65534, 65534) == 0;
       },
       "başka bir kullanıcının"},
      {"a file", [](const std::string& p) { return testenv::writeFile(p, ""); }, "bir dizin değil"},
      {"a link to a folder of the user's",
       [](const std::string& p) { return symlink("/tmp", p.c_str()) == 0; },
       "bir sembolik bağlantı"},
  };
  std::string cannot;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.what == kCases[0].what && geteuid() != 0) {
      cannot = "give a folder to another user without root";
      continue;
    }
    testenv::ScreenDir screens;
    testenv::TempDir home, run;
    testenv::ScopedEnv homeEnv("HOME", home.path());
    testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", run.path());
    const std::string shared = run / "tavlon", own = home / ".local/state/tavlon/run";
    ASSERT_TRUE(c.occupy(shared));

    const Ran first = tavlon({"stop"});
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(first.out, "! Kilit " + own + " içinde: " + shared + " " + c.reason +
                             "\n● Kapatılacak oturum yok (screen: tavlon)\n");
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One lock for every run of the user: this process holds it, a stop waits for it.
    std::optional<RunLock> held = acquireRunLock(0ms, nullptr);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(fs::exists(own + "/lock"));
    PtyOptions o = plainOptions(run.path(), /*stdoutToFile=*/false);
    o.env["HOME"] = home.path();
    o.env["SCREENDIR"] = screens.path();
    o.argv = {TAVLON_BIN, "stop"};
    {
      PtyProgram p(o);
      EXPECT_TRUE(p.expectSeen("Başka bir tavlon işlemi sürüyor (pid " + std::to_string(getpid()) +
                               "), bekleniyor..."));
      held.reset();
      EXPECT_TRUE(p.expectExit(0));
    }

    // The way clear again, the runs stay where they went, so that none of them is left behind.
    fs::remove(shared);
    const Ran again = tavlon({"stop"});
    EXPECT_EQ(again.out, "! Kilit " + own + " içinde (" + shared +
                             " yerine)\n● Kapatılacak oturum yok (screen: tavlon)\n");
    EXPECT_FALSE(fs::exists(shared));
  }
  if (!cannot.empty()) GTEST_SKIP() << "cannot " << cannot;
}
