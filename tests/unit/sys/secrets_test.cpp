// A process that holds passwords leaves no core file, even where core files are allowed.
#include "sys/secrets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv.h"

TEST(GuardSecrets, NoCoreAfterSigquit) {
  testenv::TempDir cwd;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(cwd.path().c_str()) != 0) _exit(10);
    const rlimit allowed{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &allowed);  // as an operator with core files allowed
    if (!platform::guardSecrets()) _exit(11);
    rlimit now{};
    getrlimit(RLIMIT_CORE, &now);
    if (prctl(PR_GET_DUMPABLE) != 0 || now.rlim_cur != 0) _exit(12);
    raise(SIGQUIT);
    _exit(13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(testenv::entries(cwd.path()).empty());
}
