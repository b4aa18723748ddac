// The user's run lock: where it lives, who holds it, and waiting for another process.
#include "bot/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testenv.h"

using namespace std::chrono_literals;

TEST(RunLock, FolderAndHolderTexts) {
  const struct {
    const char* xdg;
    bool ours;
    std::string folder;
  } kFolders[] = {
      // A login session's folder: the unit that runs without one must find the same lock.
      {"/run/user/1000", true, "/tmp/tavlon-1000"},
      {"/run/user/1000/", true, "/tmp/tavlon-1000"},
      {"/run/user/1000", false, "/tmp/tavlon-1000"},  // another user's, as under sudo
      {"/run/user/1000/x", true, "/run/user/1000/x/tavlon"},
      {"/var/tmp/own/", true, "/var/tmp/own/tavlon"},  // a world of its own, as the tests keep
      {"run/user", true, "/tmp/tavlon-1000"},          // relative
      {"", true, "/tmp/tavlon-1000"},
      {nullptr, false, "/tmp/tavlon-1000"},
  };
  for (const auto& c : kFolders) {
    EXPECT_EQ(runLockFolder(c.xdg, c.ours, 1000), c.folder) << (c.xdg ? c.xdg : "(unset)");
  }
  EXPECT_EQ(fallbackLockFolder("/home/op"), "/home/op/.local/state/tavlon/run");
  EXPECT_EQ(fallbackLockFolder("/root/"), "/root/.local/state/tavlon/run");
  EXPECT_EQ(lockHolderPid("4242\n"), 4242);
  EXPECT_EQ(lockHolderPid(""), 0);
  EXPECT_EQ(lockHolderPid("-3\n"), 0);
  EXPECT_EQ(lockHolderPid("12ab"), 0);
}

// A child process holds the lock for a while; the parent's wait runs out and names the child,
// and once the child has gone the lock is free again: no stale lock is left behind.
TEST(RunLock, AnotherProcessHoldsItUntilItEnds) {
  testenv::TempDir run;
  testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", run.path());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = acquireRunLock(0ms, nullptr);
    const char c = lock ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    sleep(30);  // ended by the parent
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  RunLockFailure failure;
  EXPECT_FALSE(acquireRunLock(300ms, &failure).has_value());
  EXPECT_EQ(failure.holderPid, child);
  EXPECT_EQ(failure.message, "Başka bir tavlon işlemi (pid " + std::to_string(child) +
                                 ") 0 saniyedir sürüyor; o bitince yeniden deneyin.");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  auto lock = acquireRunLock(0ms, &failure);
  ASSERT_TRUE(lock.has_value()) << failure.message;
  EXPECT_EQ(testenv::readFile(run / "tavlon/lock"), std::to_string(getpid()) + "\n");
  struct stat st {};
  ASSERT_EQ(stat((run / "tavlon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Moved, the guard still holds it; destroyed, it lets go.
  RunLock moved = std::move(*lock);
  lock.reset();
  EXPECT_FALSE(acquireRunLock(0ms, nullptr).has_value());
  { RunLock gone = std::move(moved); }
  EXPECT_TRUE(acquireRunLock(0ms, nullptr).has_value());
}

// A folder that is not ours, or a link, is never used: the lock goes below the home folder
// instead, and where that one is not ours either, the run is refused.
TEST(RunLock, NeverUsesAFolderThatIsNotOursOrIsALink) {
  testenv::TempDir run, home, elsewhere;
  testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", run.path());
  testenv::ScopedEnv homeEnv("HOME", home.path());
  const std::string shared = run / "tavlon", own = home / ".local/state/tavlon/run";
  ASSERT_EQ(symlink(elsewhere.path().c_str(), shared.c_str()), 0);
  RunLockFailure failure;
  EXPECT_TRUE(acquireRunLock(0ms, &failure).has_value()) << failure.message;
  EXPECT_EQ(testenv::entries(own), std::vector<std::string>{"lock"});
  EXPECT_TRUE(testenv::entries(elsewhere.path()).empty());

  // The fallback a link as well: nothing is left to use.
  std::filesystem::remove_all(own);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), own.c_str()), 0);
  EXPECT_FALSE(acquireRunLock(0ms, &failure).has_value());
  EXPECT_NE(failure.message.find("Kilit dizini " + own + " açılamadı"), std::string::npos)
      << failure.message;
  EXPECT_TRUE(testenv::entries(elsewhere.path()).empty());
  ASSERT_EQ(unlink(own.c_str()), 0);

  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(acquireRunLock(0ms, &failure).has_value());
    EXPECT_EQ(failure.message,
              "Kilit dizini " + own + " başka bir kullanıcının; onu kaldırıp yeniden deneyin.");
    ASSERT_EQ(rmdir(own.c_str()), 0);
  }
  // Ours but open to others: narrowed, then used.
  ASSERT_EQ(unlink(shared.c_str()), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  EXPECT_TRUE(acquireRunLock(0ms, &failure).has_value()) << failure.message;
  struct stat st {};
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(shared + "/lock"));
}
