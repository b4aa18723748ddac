// The command runner against small real programs.
#include "sys/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "testenv.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

// True when no child of this process is left, reaped or not.
bool noChildren() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// Alive and not a zombie (a helper that is not our child is reaped by someone else, later).
bool runningNow(pid_t pid) {
  const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// As runningNow, after giving a process that was just sent SIGKILL a moment to finish dying.
bool running(pid_t pid) {
  for (int i = 0; i < 100 && runningNow(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return runningNow(pid);
}

}  // namespace

TEST(Run, Outcomes) {
  testenv::TempDir tmp;
  testenv::writeFile(tmp / "plain", "#!/bin/sh\nexit 0\n");
  chmod((tmp / "plain").c_str(), 0644);
  struct {
    std::vector<std::string> args;
    std::string dir;
    std::chrono::milliseconds timeout;
    runResult want;
  } kCases[] = {
      {sh("printf ' out\\n'; printf ' err\\n' >&2; exit 3"),
       "",
       0ms,
       {false, 3, " out\n", " err\n"}},
      {sh("printf warn >&2"), "", 0ms, {true, 0, "", "warn"}},
      {sh("printf x; exit 255"), "", 5s, {false, 255, "x", ""}},
      // A program's own 127 is a plain exit: no start error text is made up for it.
      {sh("exit 127"), "", 0ms, {false, 127, "", ""}},
      {sh("kill -KILL $$"), "", 0ms, {false, -1, "", ""}},
      {sh("sleep 0.3"), "", 0ms, {true, 0, "", ""}},
      {sh("sleep 0.3"), "", -1s, {true, 0, "", ""}},
      {sh("printf out; exec sleep 5"),
       "",
       200ms,
       {false, 124, "out", "Komut zaman aşımına uğradı."}},
      {sh("echo ' failed ' >&2; exec sleep 5"),
       "",
       200ms,
       {false, 124, "", "failed \n\nKomut zaman aşımına uğradı."}},
      {{}, "", 0ms, {false, 127, "", "Boş komut."}},
      {{"tavlon-no-such-program"}, "", 0ms, {false, 127, "", "No such file or directory"}},
      {{tmp / "plain"}, "", 0ms, {false, 127, "", "Permission denied"}},
      {{tmp.path()}, "", 0ms, {false, 127, "", "Permission denied"}},
      {{"true"}, tmp / "missing", 0ms, {false, 127, "", "No such file or directory"}},
      {sh("pwd"), tmp.path(), 0ms, {true, 0, tmp.path() + "\n", ""}},
      // No shell in between: the argument reaches the program as one word, unexpanded.
      {{"printf", "%s|", "a b", "$HOME", "*"}, "", 0ms, {true, 0, "a b|$HOME|*|", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " dir=" + c.dir);
    runResult r = run(c.args, c.dir, {}, c.timeout);
    EXPECT_EQ(r.ok, c.want.ok);
    EXPECT_EQ(r.exitCode, c.want.exitCode);
    EXPECT_EQ(r.stdout, c.want.stdout);
    EXPECT_EQ(r.stderr, c.want.stderr);
    EXPECT_TRUE(noChildren());
  }
}

TEST(Run, KilledFromOutsideIsMinusOne) {
  testenv::TempDir tmp;
  // The child reports its pid through a file; a separate killer ends it with SIGTERM.
  std::string pidFile = tmp / "pid";
  pid_t killer = fork();
  if (killer == 0) {
    for (int i = 0; i < 200; ++i) {
      std::string pid = testenv::readFile(pidFile);
      if (!pid.empty() && pid.back() == '\n')
        _exit(kill(std::atoi(pid.c_str()), SIGTERM) == 0 ? 0 : 1);
      usleep(20000);
    }
    _exit(2);
  }
  runResult r = run(sh("echo $$ > '" + pidFile + "'; exec sleep 10"), "", {}, 20s);
  int status = 0;
  waitpid(killer, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Run, LargeInterleavedStreamsArriveWhole) {
  // Both pipes fill at once: a runner that drains one before the other deadlocks here. The
  // numbers show any byte lost, doubled or moved.
  runResult r = run(sh("seq 1 4000000 & seq 1 3000000 >&2; wait"), "", {}, 60s);
  ASSERT_TRUE(r.ok) << r.stderr.substr(0, 200);
  auto numbers = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
    return s;
  };
  ASSERT_EQ(r.stdout.size(), 30888896u);
  ASSERT_EQ(r.stderr.size(), 22888896u);
  EXPECT_TRUE(r.stdout == numbers(4000000));
  EXPECT_TRUE(r.stderr == numbers(3000000));
}

TEST(Run, ExtraEnvironmentOverridesInherited) {
  testenv::ScopedEnv probe("DEBIAN_FRONTEND", "dialog");
  const std::string script = "printf '%s ' \"$DEBIAN_FRONTEND\"; env | grep -c '^DEBIAN_FRONTEND='";
  EXPECT_EQ(run(sh(script)).stdout, "dialog 1\n");
  EXPECT_EQ(run(sh(script), "", {{"DEBIAN_FRONTEND", "noninteractive"}}).stdout,
            "noninteractive 1\n");
  EXPECT_EQ(run(sh("printf %s \"$TAVLON_EXTRA\""), "", {{"TAVLON_EXTRA", "a=b c"}}).stdout,
            "a=b c");
}

TEST(Run, ChildHasNoControllingTerminal) {
  // In a process that owns a terminal, as the program does, the child still cannot open it.
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
    int slave = open(ptsname(master), O_RDWR);  // the first terminal a session leader opens
    if (slave < 0 || open("/dev/tty", O_RDWR) < 0) _exit(4);
    runResult r = run(sh("(exec 3</dev/tty) 2>/dev/null && echo opened || echo refused"));
    _exit(r.stdout == "refused\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child opened /dev/tty; 3, 4: no pty for the test";
}

TEST(Run, DescendantsHoldingThePipesDoNotHoldRun) {
  // The grandchild keeps both pipes open for 30 s; run gives up on them shortly after sh ends.
  auto start = std::chrono::steady_clock::now();
  runResult r = run(sh("sleep 30 & echo $!; echo done >&2"));
  auto took = std::chrono::steady_clock::now() - start;
  pid_t grandchild = pid_t(std::atoi(r.stdout.c_str()));
  ASSERT_GT(grandchild, 1);
  EXPECT_TRUE(alive(grandchild));
  kill(grandchild, SIGKILL);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stderr, "done\n");
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(noChildren());
}

TEST(Run, TimeLimitEndsTheWholeGroupUnlessTheProgramMustFinish) {
  // sh leaves a helper in its group, as git and npm do.
  for (bool interruptible : {true, false}) {
    SCOPED_TRACE(interruptible ? "interruptible" : "must finish");
    runResult r = run(sh("sleep 30 & echo $!; exec sleep 30"), "", {}, 300ms, {{}, interruptible});
    pid_t helper = pid_t(std::atoi(r.stdout.c_str()));
    ASSERT_GT(helper, 1);
    EXPECT_EQ(interruptible ? running(helper) : runningNow(helper), !interruptible);
    kill(helper, SIGKILL);
    EXPECT_EQ(r.exitCode, 124);
    EXPECT_EQ(r.stderr, "Komut zaman aşımına uğradı.");
    EXPECT_TRUE(noChildren());
  }
}

// A program whose output nobody needs must not fill the memory of its runner: standard output
// goes to /dev/null, and of a stream only the first bytes are kept while the rest is read and
// dropped, so the program never waits on a full pipe.
TEST(Run, OutputToDevNullOrKeptUpToItsLimit) {
  runOptions o;
  o.discardStdout = true;
  o.keepBytes = 10;
  runResult r = run(sh("echo \"$(readlink /proc/$$/fd/1)\" >&2; head -c 50000000 /dev/zero >&2; "
                       "echo end"),
                    "", {}, 60s, o);
  EXPECT_TRUE(r.ok) << r.exitCode;
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "/dev/null\n");
  o.discardStdout = false;
  o.keepBytes = 3;
  r = run(sh("printf abcdef; printf uvwxyz >&2"), "", {}, 60s, o);
  EXPECT_EQ(r.stdout, "abc");
  EXPECT_EQ(r.stderr, "uvw");
}

// Once the cancel descriptor is readable, the program has a moment to finish on its own, then
// its group gets SIGTERM and, if that does not end it, SIGKILL; its time limit is not waited for.
TEST(Run, ACancelEndsTheProgramSoonAfterAGrace) {
  const struct {
    const char* script;
    std::int64_t exitCode;
    const char* out;
  } kCases[] = {
      {"echo quick", 0, "quick\n"},
      // sh's own word on the sleep that the signal ended goes to stderr, not kept here.
      {"trap 'echo term; exit 7' TERM; while :; do sleep 1; done", 7, "term\n"},
      {"trap '' TERM; exec sleep 600", -1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    ASSERT_EQ(write(cancel[1], "x", 1), 1);
    runOptions o;
    o.cancelFd = cancel[0];
    const runResult r = run(sh(c.script), "", {}, 120s, o);
    close(cancel[0]);
    close(cancel[1]);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.stderr;
    EXPECT_EQ(r.stdout, c.out);
    EXPECT_TRUE(noChildren());
  }
}

TEST(Run, HandsOverTheLatestLineOfEachChunk) {
  std::vector<std::string> lines;
  runResult r = run(sh("echo bir; sleep 0.2; printf 'iki\\n \\n' >&2; sleep 0.2; printf üç"), "",
                    {}, 10s, {[&](std::string_view line) { lines.emplace_back(line); }});
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "iki");  // a blank line is passed over, an unended one waits
  for (const auto& line : lines) EXPECT_TRUE(line == "bir" || line == "iki") << line;
  EXPECT_EQ(r.stdout, "bir\nüç");
}

TEST(LineWatch, LatestCompleteNonBlankLine) {
  struct Step {
    std::string chunk;
    std::optional<std::string> want;
  };
  const std::vector<std::vector<Step>> kCases = {
      {{"yarım", std::nullopt}, {" satır\n", "yarım satır"}, {"\n", std::nullopt}},
      {{"a\nb\n", "b"}, {"c\n\n  \n", "c"}, {"\r\n", std::nullopt}},
      // Progress that rewrites its line ends it with a carriage return.
      {{"Receiving 10%\rReceiving 55%\r", "Receiving 55%"}, {"x", std::nullopt}, {"y\r", "xy"}},
      {{"  boşluklu  \nsonraki", "boşluklu"}, {"\n", "sonraki"}},
      {{"\n\n", std::nullopt}, {"", std::nullopt}},
  };
  for (const auto& steps : kCases) {
    LineWatch watch;
    for (const auto& step : steps) {
      SCOPED_TRACE(testing::PrintToString(step.chunk));
      EXPECT_EQ(watch.feed(step.chunk), step.want);
    }
  }
  // A line without end keeps only its first 4 KiB.
  LineWatch watch;
  for (int i = 0; i < 100; ++i) watch.feed(std::string(1000, 'x'));
  EXPECT_EQ(watch.feed("\n"), std::string(4096, 'x'));
}

namespace {

// Lines of failed checks; for a child process that reports through its exit status.
std::string stopScenario() {
  std::string problems;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) problems += std::string(what) + "\n";
  };
  // A program that must finish is left alone, and stopRunningChildren says so.
  std::thread slow([&] {
    runResult r = run(sh("sleep 1; echo bitti"), "", {}, 0ms, {{}, false});
    check(r.ok && r.stdout == "bitti\n", "the program that must finish was cut short");
  });
  std::this_thread::sleep_for(300ms);
  const std::string pidFile = testenv::TempDir().path() + ".helper";
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    check(!stopRunningChildren(), "the stop did not tell of the program that must finish");
  });
  // Everything in this group ignores SIGTERM: only the SIGKILL 2 s later ends it.
  runResult r = run(sh("trap '' TERM; sleep 30 & echo $! > '" + pidFile + "'; sleep 30"));
  stopper.join();
  slow.join();
  check(!r.ok, "the stopped program counted as a success");
  const pid_t helper = pid_t(std::atoi(testenv::readFile(pidFile).c_str()));
  check(helper > 1 && !running(helper), "a process of the stopped group lives on");
  std::remove(pidFile.c_str());
  // From now on nothing starts and pauses are cut short.
  testenv::TempDir tmp;
  r = run(sh("touch '" + tmp / "ran" + "'"));
  check(!r.ok && testenv::readFile(tmp / "ran").empty() && !std::ifstream(tmp / "ran"),
        "a program started after the stop");
  const auto before = std::chrono::steady_clock::now();
  pauseFor(30s);
  check(std::chrono::steady_clock::now() - before < 5s, "a pause after the stop went on");
  check(noChildren(), "children left unreaped");
  return problems;
}

}  // namespace

TEST(Run, StopEndsTheGroupsOfInterruptiblePrograms) {
  // The stop holds for the rest of the process: it runs in a child of the test.
  EXPECT_EXIT(
      {
        const std::string problems = stopScenario();
        std::fputs(problems.c_str(), stderr);
        std::exit(problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Run, SignalThatEndsTheProgramEndsTheRunningGroupFirst) {
  testenv::TempDir tmp;
  const std::string pidFile = tmp / "helper";
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::remove(pidFile.c_str());
    EXPECT_EXIT(
        {
          std::thread([sig] {
            std::this_thread::sleep_for(300ms);
            kill(getpid(), sig);
          }).detach();
          run(sh("sleep 30 & echo $! > '" + pidFile + "'; exec sleep 30"));
          std::exit(0);
        },
        testing::KilledBySignal(sig), "");
    const pid_t helper = pid_t(std::atoi(testenv::readFile(pidFile).c_str()));
    ASSERT_GT(helper, 1);
    EXPECT_FALSE(running(helper));
  }
}

TEST(CommandExists, LooksUpExecutablesOnly) {
  testenv::TempDir tmp;
  testenv::writeFile(tmp / "runnable", "#!/bin/sh\n");
  testenv::writeFile(tmp / "plain", "#!/bin/sh\n");
  chmod((tmp / "runnable").c_str(), 0755);
  chmod((tmp / "plain").c_str(), 0644);
  mkdir((tmp / "folder").c_str(), 0755);
  testenv::ScopedEnv path("PATH", "/nonexistent:" + tmp.path());
  struct {
    std::string program;
    bool want;
  } kCases[] = {
      {"runnable", true}, {tmp / "runnable", true}, {"plain", false}, {tmp / "plain", false},
      {"folder", false},  {"missing", false},       {"", false},      {"/bin/sh", true},
      {"sh", false},  // PATH holds only tmp
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(commandExists(c.program), c.want);
  }
}

TEST(FirstNonEmpty, PicksTheFirstNonBlankUnchanged) {
  EXPECT_EQ(firstNonEmpty({"   ", "\n", "a ", "b"}), "a ");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
  EXPECT_EQ(firstNonEmpty({"\u00a0\u3000", "x"}), "x");  // Unicode spaces are blank too
}
