// The spinner on a real pseudo-terminal: keys swallowed, the latest line, the quit that waits
// for the action, and no terminal at all.
#include <gtest/gtest.h>

#include "prompt_child.h"

using namespace prompt_child;
using namespace std::chrono_literals;

TEST(Prompt, SpinnerTurnsSwallowsKeysAndQuitsOnlyAfterTheAction) {
  PtyChild child([] {
    std::printf("önce\n");
    spinAndReportTheQuit(1000ms);
  });
  typeAndQuitDuringTheSpinner(child);
  // The typed word never appears in what the child wrote, so the spinner swallows keys instead of
  // echoing them.
  EXPECT_EQ(child.output().find("gizli"), std::string::npos);
  std::size_t frames = 0;
  // Counts every occurrence of each of the eight frame glyphs; each search restarts one byte past
  // the last hit.
  for (std::string_view f : {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"}) {
    for (std::size_t at = child.output().find(f); at != std::string::npos;
         at = child.output().find(f, at + 1)) {
      ++frames;
    }
  }
  EXPECT_GE(frames, 9u);
  EXPECT_LE(frames, 12u);
  // Only the line printed before the spinner is left, so the spinner erases its own lines when it
  // ends.
  EXPECT_EQ(child.screen(), "önce");
  EXPECT_TRUE(cooked(child.mode()));
}

TEST(Prompt, SpinnerShowsTheLatestLineAndTheTimeTakenAndTakesThemAlong) {
  PtyChild child(
      [] {
        std::printf("önce\n");
        withSpinner("Kuruluyor", [](const platform::ProgressSink& sink) {
          // The expected screen shows the bold sequence gone and the tab turned into a space in
          // the detail line.
          sink("Unpacking \x1b[1mnodejs\x1b[0m (18.19.0)\t...");
          std::this_thread::sleep_for(5300ms);
          sink("Setting up npm (9.2.0) and a line far wider than the terminal");
          std::this_thread::sleep_for(400ms);
        });
        report("done");
      },
      40);
  ASSERT_TRUE(child.expect("⣾ Kuruluyor\n  Unpacking nodejs (18.19.0) ..."));
  // Right after the first detail line no elapsed time is shown beside the title.
  EXPECT_EQ(child.screen().find("(0:0"), std::string::npos);
  // After the 5.3 s pause the title carries (0:05) and the newer line replaces the old one; the 8
  // s timeout covers that pause.
  ASSERT_TRUE(child.expect("Kuruluyor (0:05)\n  Setting up npm (9.2.0) and a line fa", 8s));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "done\n");
  EXPECT_EQ(child.screen(), "önce");
}

TEST(Prompt, QuitDuringASpinnerEndsTheProgramAtWorkUnlessItMustFinish) {
  for (bool interruptible : {true, false}) {
    SCOPED_TRACE(interruptible ? "interruptible" : "must finish");
    PtyChild child([interruptible] {
      static std::atomic<bool> done{false};
      setQuitHandler([] {
        report(done ? "quit after the action" : "quit before the action ended");
        std::exit(0);
      });
      // With this stop action set, a quit during an interruptible action ends the running shell
      // early, so its output stops at başladı.
      setSpinnerStop(stopRunningChildren);
      withSpinner("Kuruluyor", [interruptible](const platform::ProgressSink& sink) {
        const auto started = std::chrono::steady_clock::now();
        // Each line the command prints goes to the sink and shows indented under the title; the
        // flag decides whether a quit may stop it.
        runResult r = run({"sh", "-c", "echo başladı; sleep 2; echo bitti"}, "", {}, 0ms,
                          {sink, interruptible});
        // The command sleeps 2 s, so finishing under 1.5 s means it was cut short.
        const bool quick = std::chrono::steady_clock::now() - started < 1500ms;
        report(r.stdout + (quick ? "quick" : "whole"));
        done = true;
      });
    });
    ASSERT_TRUE(child.expect("  başladı"));
    child.send("\x03");
    if (!interruptible) {
      EXPECT_TRUE(child.expect("Kuruluyor — çıkılacak: paket kurulumu bitince"));
    }
    EXPECT_EQ(child.wait(), 0);
    // Either way the quit handler runs only after the action has reported, so done is already
    // true.
    EXPECT_EQ(child.results(), interruptible ? "başladı\nquick\nquit after the action\n"
                                             : "başladı\nbitti\nwhole\nquit after the action\n");
  }
}

TEST(Prompt, WithoutATerminalTheQuestionFailsAndTheSpinnerJustRuns) {
  char path[] = "/tmp/tavlon-prompt-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Leaving the session drops the controlling terminal, so /dev/tty cannot be opened, as the
    // expected error shows.
    setsid();  // no controlling terminal any more
    dup2(fd, STDOUT_FILENO);
    platform::setColorEnabled(false);
    bool ran = false;
    withSpinner("Dönüyor", [&] { ran = true; });
    logInfo(ran ? "eylem çalıştı" : "eylem çalışmadı");
    askText("Soru", "", "");
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string out(4096, '\0');
  // pread reads from offset 0 whatever the file position is; the string is then shrunk to the
  // bytes read.
  out.resize(static_cast<std::size_t>(pread(fd, out.data(), out.size(), 0)));
  close(fd);
  unlink(path);
  // The spinner ran its action without a terminal, while the failed question logged an error and
  // ended the process with status 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(out,
            "● eylem çalıştı\n"
            "✖ Soru gösterilemedi: terminal açılamadı (/dev/tty: No such device or address)\n");
}
