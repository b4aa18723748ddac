// The command runner against small real programs.
#include "spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testenv.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

// True when no child of this process is left, reaped or not.
bool noChildren() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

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

TEST(Run, TimeoutKillsTheChildAlone) {
  runResult r = run(sh("sleep 30 & echo $!; exec sleep 30"), "", {}, 300ms);
  pid_t grandchild = pid_t(std::atoi(r.stdout.c_str()));
  ASSERT_GT(grandchild, 1);
  EXPECT_TRUE(alive(grandchild));
  kill(grandchild, SIGKILL);
  EXPECT_EQ(r.exitCode, 124);
  EXPECT_EQ(r.stderr, "Komut zaman aşımına uğradı.");
  EXPECT_TRUE(noChildren());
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
