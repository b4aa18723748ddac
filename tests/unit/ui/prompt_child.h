// What the prompt tests share: a child process on a pseudo-terminal of its own, driven like an
// operator would, that hands lines back to the test, and the spinner both modes quit.
#pragma once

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

namespace prompt_child {

using namespace std::chrono_literals;

inline int gResultFd = -1;

// forkpty by hand (the test include path shadows <pty.h>): the child gets the slave as its
// controlling terminal and as fds 0, 1 and 2.
inline pid_t forkPty(int* master, const winsize& ws) {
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
inline void report(const std::string& line) {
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

inline bool cooked(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

// In the child: a spinner "Kuruluyor" whose action takes duration; a quit reports whether the
// action had ended by then.
inline void spinAndReportTheQuit(std::chrono::milliseconds duration) {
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
inline void typeAndQuitDuringTheSpinner(PtyChild& child) {
  ASSERT_TRUE(child.expect("Kuruluyor"));
  child.send("gizli");
  child.send("\x03");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "quit after the action\n");
}

}  // namespace prompt_child
