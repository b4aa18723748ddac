// The install wizard interrupted: left during a long fetch, and stopped and brought back as a
// shell job.
#include <gtest/gtest.h>

#include "install_driver.h"

namespace {

using namespace install_e2e;

// Alive and not a zombie, after a moment for a process just sent SIGKILL to finish dying.
bool runningProcess(pid_t pid) {
  const auto now = [pid] {
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  for (int i = 0; i < 50 && now(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return now();
}

TEST(Install, LeavingDuringALongFetchLeavesNoProcessOfItBehind) {
  // git that hangs with a helper, both deaf to SIGTERM: a failure real git cannot be made to
  // show offline.
  const struct {
    const char* how;
    int sig;  // 0: ctrl+c at the spinner
  } kWays[] = {{"ctrl+c", 0}, {"hang-up", SIGHUP}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.how);
    Surroundings s;
    const std::string pids = s.out / "git-pids";
    const std::string git = s.tools.bin() + "/git";
    std::remove(git.c_str());
    ASSERT_TRUE(testenv::writeFile(
        git, "#!/bin/sh\ntrap '' TERM\nsleep 300 &\necho $! $$ > '" + pids +
                 "'\nfor dir; do :; done\necho \"Cloning into '$dir'...\" >&2\nsleep 300\n"));
    ASSERT_EQ(chmod(git.c_str(), 0755), 0);
    PtyProgram p(s.options());
    ASSERT_TRUE(answer(p, kMainMenu, ""));
    ASSERT_TRUE(answer(p, kQDir, ""));
    // The spinner shows what git wrote, under its title.
    ASSERT_TRUE(p.expect("Cloning into '" + s.installDir() + "'..."));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (way.sig == 0) {
      p.send(keys::kCtrlC);
      ASSERT_TRUE(p.expectExit(0, seconds(3)));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 + farewell());
    } else {
      kill(p.pid(), way.sig);
      ASSERT_TRUE(p.expectExit(-1, seconds(3)));
    }
    std::istringstream in(testenv::readFile(pids));
    int count = 0;
    for (pid_t pid; in >> pid; ++count) EXPECT_FALSE(runningProcess(pid)) << pid;
    EXPECT_EQ(count, 2);
  }
}

}  // namespace

/// The first child process of pid, or -1 (as the kernel lists them).
pid_t childOf(pid_t pid) {
  const std::string list = testenv::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                             std::to_string(pid) + "/children");
  return list.empty() ? -1 : static_cast<pid_t>(std::stol(list));
}

TEST(Install, StoppedAtThePasswordAndBroughtBackTheFieldStaysMasked) {
  // An interactive bash runs the program as a job: it stops it on SIGTSTP, puts the terminal
  // into its own mode and gives it back with fg, as on an operator's shell.
  Surroundings s;
  PtyOptions o = s.options();
  o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  o.env["PS1"] = "bash$ ";
  o.env["HISTFILE"] = "/dev/null";
  o.stdoutPath.clear();
  o.stderrOnTerminal = true;
  PtyProgram p(o);
  ASSERT_TRUE(p.expect("bash$"));
  p.sendLine(TAVLON_BIN);
  ASSERT_TRUE(answer(p, kMainMenu, "") && answer(p, kQDir, "") && answer(p, kQServer, "") &&
              answer(p, kQPort, "") && answer(p, kQVersion, "") && answer(p, kQCount, "") &&
              answer(p, kQUser, "Oyuncu"));
  ASSERT_TRUE(p.expect(kQPassword));
  p.send("qzx");
  ASSERT_TRUE(p.expect("***"));

  const pid_t program = childOf(p.pid());
  ASSERT_GT(program, 0);
  // The job has a process group of its own, which the driver does not end.
  const std::unique_ptr<void, std::function<void(void*)>> endJob(&p, [&p, program](void*) {
    if (childOf(p.pid()) == program) kill(program, SIGKILL);
  });
  ASSERT_EQ(kill(program, SIGTSTP), 0);
  ASSERT_TRUE(p.expect("Stopped"));
  p.sendLine("fg");
  ASSERT_TRUE(p.expect(kQPassword));  // drawn again
  ASSERT_TRUE(p.expect("***"));
  p.send("wvy");
  ASSERT_TRUE(p.expect("******"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect(kQMode));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expect("İyi günler dileriz!"));
  ASSERT_TRUE(p.expect("bash$"));
  p.sendLine("exit");
  ASSERT_TRUE(p.expectExit(0));
  for (const char* typed : {"qzx", "wvy"}) {
    EXPECT_EQ(p.raw().find(typed), std::string::npos) << typed << " shown on the terminal";
  }
}
