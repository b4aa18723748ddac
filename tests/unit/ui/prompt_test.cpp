// The prompts on a real pseudo-terminal: answers, quitting, signals, resizing, the spinner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "screen_model.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "tui/style.h"
#include "ui/ui.h"

namespace {

using namespace std::chrono_literals;

int gResultFd = -1;

// forkpty by hand (the test include path shadows <pty.h>): the child gets the slave as its
// controlling terminal and as fds 0, 1 and 2.
pid_t forkPty(int* master, const winsize& ws) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return -1;
  const std::string slaveName = ptsname(*master);
  ioctl(*master, TIOCSWINSZ, &ws);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(*master);
  }
  return pid;
}

// Hands a line back to the test from the child.
void report(const std::string& line) {
  const std::string out = line + "\n";
  (void)!write(gResultFd, out.data(), out.size());
}

// A child process on its own pseudo-terminal, driven like an operator would.
class PtyChild {
 public:
  PtyChild(const std::function<void()>& body, int cols = 80, int rows = 24) : screen_(cols, rows) {
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkPty(&master_, ws);
    if (pid_ == 0) {
      close(result[0]);
      gResultFd = result[1];
      setenv("TERM", "xterm-256color", 1);
      unsetenv("NO_COLOR");
      platform::setColorEnabled(false);
      body();
      std::fflush(stdout);
      _exit(0);
    }
    close(result[1]);
    results_ = result[0];
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(results_);
  }

  void send(std::string_view bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads terminal output until text shows up on the screen (true) or timeout passes.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (screen_.text().find(text) == std::string::npos) {
      if (!readFor(end)) return false;
    }
    return true;
  }

  // Reads whatever comes for a while.
  void settle(std::chrono::milliseconds time = 150ms) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (readFor(end)) {
    }
  }

  void resize(int cols, int rows = 24) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    screen_.resize(cols, rows);
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Wait status of the child, reading its output until it has gone.
  int wait() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "child did not end; screen:\n" << screen_.text();
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      readFor(std::chrono::steady_clock::now() + 20ms);
    }
    reaped_ = true;
    settle(50ms);
    return status;
  }

  std::string results() {
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(results_, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

  termios mode() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  std::string screen() const { return screen_.text(); }

 private:
  bool readFor(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, n);
    screen_.feed(std::string_view(buf, n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int results_ = -1;
  bool reaped_ = false;
  std::string output_;
  ScreenModel screen_;
};

bool cooked(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

// In the child: a spinner "Kuruluyor" whose action takes duration; a quit reports whether the
// action had ended by then.
void spinAndReportTheQuit(std::chrono::milliseconds duration) {
  static std::atomic<bool> done{false};
  setQuitHandler([] {
    report(done ? "quit after the action" : "quit before the action ended");
    std::exit(0);
  });
  withSpinner("Kuruluyor", [duration] {
    std::this_thread::sleep_for(duration);
    done = true;
  });
  report("not reached");
}

// Types a word and ctrl+c into that spinner: the quit waits for the action.
void typeAndQuitDuringTheSpinner(PtyChild& child) {
  ASSERT_TRUE(child.expect("Kuruluyor"));
  child.send("gizli");
  child.send("\x03");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "quit after the action\n");
}

}  // namespace

TEST(Prompt, TextAnswerIsTrimmedAfterTheValidatorAcceptsItAndTheFormIsErased) {
  PtyChild child([] {
    std::printf("önce\n");
    report("[" + askText("Adınız", "isim", "  ilk  ", required("Ad")) + "]");
    std::printf("sonra\n");
  });
  ASSERT_TRUE(child.expect("Adınız")) << child.screen();
  EXPECT_TRUE(child.expect("│   ilk"));
  child.send("\x15");                 // ctrl+u: everything before the cursor
  ASSERT_TRUE(child.expect("isim"));  // the placeholder of the empty field
  child.send("\r");
  ASSERT_TRUE(child.expect("Ad boş olamaz.")) << child.screen();
  EXPECT_NE(child.screen().find("Adınız"), std::string::npos);
  child.send("\xc2\xa0 Zeynep \xc3\x87");  // no-break space, text, space, Ç
  child.send("\x1b[D\x7f");
  child.send("\r");
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.results(), "[ZeynepÇ]\n");
  EXPECT_EQ(child.screen(), "önce\nsonra");
  EXPECT_TRUE(cooked(child.mode()));
}

TEST(Prompt, ConfirmAndMenuAnswers) {
  PtyChild child([] {
    report(confirm("Devam mı?", false) ? "evet" : "hayır");
    report(confirm("Emin mi?", false) ? "evet" : "hayır");
    report(confirm("Kesin mi?", true) ? "evet" : "hayır");
    report("[" + menuSelect("Ne yapalım?", {{"a", "Bir"}, {"b", "İki"}, {" c d ", "Üç"}}) + "]");
    report("[" + menuSelect("Yine?", {{"a", "Bir"}, {"b", "İki"}}) + "]");
  });
  ASSERT_TRUE(child.expect("Devam mı?"));
  child.send("\r");
  ASSERT_TRUE(child.expect("Emin mi?"));
  child.send("\x1b[D");
  child.settle();
  child.send("\r");
  ASSERT_TRUE(child.expect("Kesin mi?"));
  child.send("h");
  ASSERT_TRUE(child.expect("Ne yapalım?"));
  child.send("\x1b[B");
  child.send("\x1bOB");
  child.settle();
  child.send("\r");
  ASSERT_TRUE(child.expect("Yine?"));
  EXPECT_NE(child.screen().find("› Bir"), std::string::npos);  // a new list starts at the top
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "hayır\nevet\nhayır\n[ c d ]\n[a]\n");
  EXPECT_EQ(child.screen(), "");
}

TEST(Prompt, PasswordNeverShowsInTheClear) {
  char path[] = "/tmp/tavlon-prompt-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  PtyChild child([fd] {
    dup2(fd, STDOUT_FILENO);
    const std::string p = askPassword("Şifre", minLength("Şifre", 3));
    logInfo("uzunluk " + std::to_string(platform::codePointCount(p)));
    report("[" + p + "]");
  });
  ASSERT_TRUE(child.expect("Şifre"));
  child.send(" şğ");
  child.send("\r");
  ASSERT_TRUE(child.expect("Şifre en az 3 karakter olmalı."));
  EXPECT_NE(child.screen().find("│ ***"), std::string::npos) << child.screen();
  child.send("ı1 ");
  ASSERT_TRUE(child.expect("│ ******")) << child.screen();
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "[şğı1]\n");
  std::string out(4096, '\0');
  out.resize(static_cast<std::size_t>(pread(fd, out.data(), out.size(), 0)));
  close(fd);
  unlink(path);
  EXPECT_EQ(out, "● uzunluk 4\n");
  // "ş" alone is in the help line's "çıkış".
  for (const char* clear : {"şğ", "ğ", "ı1"}) {
    EXPECT_EQ(child.output().find(clear), std::string::npos) << clear;
  }
}

TEST(Prompt, EscAndCtrlCLeaveThroughTheQuitHandler) {
  struct {
    std::function<void()> ask;
    std::string key;
    std::string title;
  } kCases[] = {
      {[] { askText("Metin", "", "x"); }, "\x1b", "Metin"},
      {[] { askPassword("Gizli"); }, "\x03", "Gizli"},
      {[] { confirm("Onay", true); }, "\x1b", "Onay"},
      {[] {
         menuSelect("Liste", {{"a", "A"}});
       },
       "\x03", "Liste"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    PtyChild child([&] {
      setQuitHandler([] {
        termios t{};
        tcgetattr(STDIN_FILENO, &t);
        report((t.c_lflag & ECHO) ? "quit, echo back" : "quit, still raw");
        std::exit(0);
      });
      c.ask();
      report("answered");
    });
    ASSERT_TRUE(child.expect(c.title));
    child.send(c.key);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.results(), "quit, echo back\n");
    EXPECT_EQ(child.screen(), "");
  }
  // Without a handler of its own, the program just ends with status 0.
  PtyChild child([] { askText("Varsayılan", "", ""); });
  ASSERT_TRUE(child.expect("Varsayılan"));
  child.send("\x1b");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Prompt, FatalSignalRestoresTheTerminalAndKills) {
  struct {
    std::function<void()> show;
    std::string title;
    int sig;
  } kCases[] = {
      {[] { askText("Bekleyen soru", "", "abc"); }, "Bekleyen soru", SIGTERM},
      {[] { withSpinner("Dönüyor", [] { sleep(5); }); }, "Dönüyor", SIGHUP},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    PtyChild child([&] {
      std::printf("önce\n");
      c.show();
    });
    ASSERT_TRUE(child.expect(c.title));
    EXPECT_FALSE(cooked(child.mode()));
    kill(child.pid(), c.sig);
    const int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_TRUE(cooked(child.mode()));
    EXPECT_EQ(child.screen(), "önce");
    EXPECT_NE(child.output().rfind("\x1b[?25h"), std::string::npos);
  }
}

TEST(Prompt, ResizedAndNarrowTerminalLeavesNothingBehind) {
  PtyChild child([] {
    std::printf("önce\n");
    report(askText("Ad", "", "", nullptr));
  });
  ASSERT_TRUE(child.expect("enter onayla • esc çıkış"));
  child.resize(20);
  child.settle(300ms);
  EXPECT_EQ(child.screen(), "önce\n◆ Ad\n│\n└ enter onayla • es\n  c çıkış") << child.screen();
  const std::string entry = "abcdefghijklmnopqrstuvwxyz0123456789ŞĞ";
  child.send(entry);
  ASSERT_TRUE(child.expect("│ wxyz0123456789ŞĞ")) << child.screen();
  child.resize(60);
  child.settle(300ms);
  EXPECT_EQ(child.screen(), "önce\n◆ Ad\n│ " + entry + "\n└ enter onayla • esc çıkış");
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), entry + "\n");
  EXPECT_EQ(child.screen(), "önce");
}

TEST(Prompt, SpinnerTurnsSwallowsKeysAndQuitsOnlyAfterTheAction) {
  PtyChild child([] {
    std::printf("önce\n");
    spinAndReportTheQuit(1000ms);
  });
  typeAndQuitDuringTheSpinner(child);
  EXPECT_EQ(child.output().find("gizli"), std::string::npos);
  std::size_t frames = 0;
  for (std::string_view f : {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"}) {
    for (std::size_t at = child.output().find(f); at != std::string::npos;
         at = child.output().find(f, at + 1)) {
      ++frames;
    }
  }
  EXPECT_GE(frames, 9u);
  EXPECT_LE(frames, 12u);
  EXPECT_EQ(child.screen(), "önce");
  EXPECT_TRUE(cooked(child.mode()));
}

TEST(Prompt, SpinnerShowsTheLatestLineAndTheTimeTakenAndTakesThemAlong) {
  PtyChild child(
      [] {
        std::printf("önce\n");
        withSpinner("Kuruluyor", [](const platform::ProgressSink& sink) {
          sink("Unpacking \x1b[1mnodejs\x1b[0m (18.19.0)\t...");
          std::this_thread::sleep_for(5300ms);
          sink("Setting up npm (9.2.0) and a line far wider than the terminal");
          std::this_thread::sleep_for(400ms);
        });
        report("done");
      },
      40);
  ASSERT_TRUE(child.expect("⣾ Kuruluyor\n  Unpacking nodejs (18.19.0) ..."));
  EXPECT_EQ(child.screen().find("(0:0"), std::string::npos);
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
      setSpinnerStop(stopRunningChildren);
      withSpinner("Kuruluyor", [interruptible](const platform::ProgressSink& sink) {
        const auto started = std::chrono::steady_clock::now();
        runResult r = run({"sh", "-c", "echo başladı; sleep 2; echo bitti"}, "", {}, 0ms,
                          {sink, interruptible});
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
  out.resize(static_cast<std::size_t>(pread(fd, out.data(), out.size(), 0)));
  close(fd);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(out,
            "● eylem çalıştı\n"
            "✖ Soru gösterilemedi: terminal açılamadı (/dev/tty: No such device or address)\n");
}

// A terminal that cannot move the cursor: the same questions in plain lines.
class LineMode : public testing::Test {
 protected:
  // What the child wrote to its terminal, without the CRs of its line ends.
  static std::string lines(const PtyChild& child) {
    std::string out;
    for (const char c : child.output()) {
      if (c != '\r') out += c;
    }
    return out;
  }
  static void dumbTerminal() { setenv("TERM", "dumb", 1); }
};

TEST_F(LineMode, AsksWithTheFieldsOwnRules) {
  PtyChild child([] {
    dumbTerminal();
    std::printf("önce\n");
    report("[" + askText("Adınız", "isim", "  ilk  ", required("Ad")) + "]");
    report("[" + askText("Şehir", "", "", required("Şehir")) + "]");
    report("[" + askPassword("Şifre", minLength("Şifre", 3)) + "]");
    report(confirm("Devam mı?", true) ? "evet" : "hayır");
    report(confirm("Emin mi?", false) ? "evet" : "hayır");
    report(confirm("Kesin mi?", true) ? "evet" : "hayır");
    report("[" + menuSelect("Ne yapalım?", {{"a", "Bir"}, {"b", "İki"}, {" c d ", "Üç"}}) + "]");
  });
  const auto step = [&](const char* waitFor, std::string_view keys) {
    EXPECT_TRUE(child.expect(waitFor)) << lines(child);
    child.send(keys);
  };
  step("[  ilk  ] >", "\r");  // the initial text stands
  step("Şehir", " \t \r");
  step("Şehir boş olamaz.", "İzmxr\x7f\x7fir\r");
  step("Şifre", " ab \r");  // trimmed, too short
  step("Şifre en az 3 karakter olmalı.", "\x15şğı1\x7f \r");
  step("Evet/Hayır [E/h] >", "\r");
  step("Evet/Hayır [e/H] >", "olur\r");  // neither answer: asked again
  child.settle();
  child.send("E\r");
  step("Kesin mi?", "hayır\r");
  step("(1-3) >", "4\r");
  child.settle();
  child.send(" 3 \r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "[ilk]\n[İzmir]\n[şğı]\nevet\nevet\nhayır\n[ c d ]\n");
  EXPECT_EQ(lines(child),
            "önce\n"
            "◆ Adınız\n[  ilk  ] > \n"
            "◆ Şehir\n>   \n│ Şehir boş olamaz.\n> İzmxr\b \b\b \bir\n"
            "◆ Şifre\n> \n│ Şifre en az 3 karakter olmalı.\n> \n"
            "◆ Devam mı?\nEvet/Hayır [E/h] > \n"
            "◆ Emin mi?\nEvet/Hayır [e/H] > olur\nEvet/Hayır [e/H] > E\n"
            "◆ Kesin mi?\nEvet/Hayır [E/h] > hayır\n"
            "◆ Ne yapalım?\n  1) Bir\n  2) İki\n  3) Üç\n(1-3) > 4\n(1-3) >  3 \n");
  EXPECT_TRUE(cooked(child.mode()));
}

TEST_F(LineMode, QuitKeysLeaveAndNoEscapeIsEverWritten) {
  for (const char* key : {"\x1b", "\x03"}) {
    PtyChild child([] {
      dumbTerminal();
      setQuitHandler([] {
        report("quit");
        std::exit(0);
      });
      report(confirm("Onay", true) ? "evet" : "hayır");
      askText("Metin", "", "x");
      report("answered");
    });
    ASSERT_TRUE(child.expect("Onay"));
    child.send("\r");
    ASSERT_TRUE(child.expect("Metin"));
    child.send("ab");
    child.send(key);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.results(), "evet\nquit\n");
    EXPECT_EQ(lines(child), "◆ Onay\nEvet/Hayır [E/h] > \n◆ Metin\n[x] > ab\n");
    EXPECT_TRUE(cooked(child.mode()));
  }
}

TEST_F(LineMode, SpinnerTitleIsOneLineAndQuitWaitsForTheAction) {
  PtyChild child([] {
    dumbTerminal();
    spinAndReportTheQuit(500ms);
  });
  typeAndQuitDuringTheSpinner(child);
  EXPECT_EQ(lines(child), "Kuruluyor\n");
  EXPECT_TRUE(cooked(child.mode()));
}
