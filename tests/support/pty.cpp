// Pseudo-terminal driver for the end-to-end tests: forkpty, keys in, output and exit status out.
#include "pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "screen_model.h"
#include "testenv.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Drops the six ASCII white-space bytes so a match does not depend on how the program wrapped or
// padded its text: "ne yapmak" and "ne\r\n  yapmak" both become "neyapmak".
std::string withoutSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') out += c;
  }
  return out;
}

// An empty path gives an empty string without touching the file system; a file that cannot be
// opened also ends up as an empty string, because streaming its unopened buffer extracts nothing.
std::string readWhole(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts bytes: with 5000 bytes and n of 3000, the result is "…" followed by the last 3000 bytes.
std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "…" + text.substr(text.size() - n);
}

}  // namespace

// Builds the child's environment from scratch, so only SCREENDIR and the name server's address
// carry anything over from the test process.
PtyOptions plainOptions(const std::string& dir, bool stdoutToFile) {
  PtyOptions o;
  o.env = {{"HOME", dir + "/home"},
           {"PATH", "/usr/local/bin:/usr/bin:/bin"},
           {"TERM", "xterm-256color"},
           {"LANG", "C.UTF-8"},
           {"XDG_RUNTIME_DIR", dir},  // the program's run lock, private to the test
           {"TAVLON_TEST_NAMESERVER", testenv::testNameserver()}};
  // The test's own screen folder (never screen's default, where the operator's sessions are).
  if (const char* screenDir = std::getenv("SCREENDIR")) o.env["SCREENDIR"] = screenDir;
  o.cwd = dir;
  if (stdoutToFile) o.stdoutPath = dir + "/stdout.txt";
  o.stderrPath = dir + "/stderr.txt";
  return o;
}

// Splits each entry at its first '=', so a value that itself holds '=' keeps it whole; an entry
// without '=' is skipped.
std::map<std::string, std::string> currentEnv() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  return env;
}

// Replays raw_ through the model at the size it had when each stretch was written. With sizes_
// {0,160,40} and {5000,80,24}, the first 5000 bytes are fed at 160x40, the model is resized, then
// the rest is fed at 80x24. The min() keeps an offset within raw_.
std::vector<std::string> PtyProgram::screen() const {
  ScreenModel model(sizes_.front().cols, sizes_.front().rows);
  std::size_t from = 0;
  for (std::size_t k = 1; k < sizes_.size(); ++k) {
    std::size_t at = std::min(sizes_[k].at, raw_.size());
    model.feed(std::string_view(raw_).substr(from, at - from));
    model.resize(sizes_[k].cols, sizes_[k].rows);
    from = at;
  }
  model.feed(std::string_view(raw_).substr(from));
  return model.rows();
}

// When every row is empty, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text is
// erased, so the result is "". Otherwise exactly one trailing line feed is kept.
std::string PtyProgram::screenText() const {
  std::string out;
  for (const auto& row : screen()) out += row + "\n";
  out.erase(out.find_last_not_of('\n') + 1);
  return out.empty() ? out : out + "\n";
}

std::string stripEscapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c != 0x1b) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // An ESC as the last byte has no kind to read and is dropped.
    if (i + 1 >= raw.size()) break;
    char kind = raw[i + 1];
    if (kind == '[') {
      // CSI: parameters and intermediates up to a final byte in @..~.
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) ++j;
      // An unterminated CSI leaves j at the end, so i passes the size and the loop ends,
      // swallowing the rest.
      i = j + 1;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      // OSC/DCS/APC/PM: up to BEL or ESC backslash.
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] != '\a' &&
             !(raw[j] == 0x1b && j + 1 < raw.size() && raw[j + 1] == '\\')) {
        ++j;
      }
      // A BEL terminator is one byte and ESC backslash is two. When no terminator comes, j is the
      // size and i jumps past the end.
      i = (j < raw.size() && raw[j] == '\a') ? j + 1 : j + 2;
    } else if (kind == '(' || kind == ')' || kind == '#' || kind == '%') {
      // For example ESC ( B, which selects US ASCII.
      i += 3;  // charset designation and the like: ESC, kind, one byte
    } else {
      i += 2;  // ESC 7, ESC 8, ESC =, ESC >, ESC M ...
    }
  }
  return out;
}

PtyProgram::PtyProgram(const PtyOptions& options) {
  // The entry at offset 0 is the one screen() starts from, so sizes_ is never empty after
  // construction.
  sizes_.push_back({0, options.cols, options.rows});
  stdoutPath_ = options.stdoutPath;
  stderrPath_ = options.stderrPath;
  stderrOnTerminal_ = options.stderrOnTerminal;
  if (stderrPath_.empty() && !stdoutPath_.empty()) stderrPath_ = stdoutPath_ + ".err";
  // "/dev/null" here also tells stderrText() to return nothing.
  if (stderrOnTerminal_) stderrPath_ = "/dev/null";

  std::vector<std::string> argv = options.argv;
  // execve does no PATH search, so argv[0] must be a path to the file.
  if (argv.empty()) argv.push_back(TAVLON_BIN);
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
  // Build the pointer arrays before forking: the child only calls async-signal-safe functions.
  std::vector<char*> argvPtrs, envPtrs;
  for (auto& a : argv) argvPtrs.push_back(a.data());
  argvPtrs.push_back(nullptr);
  for (auto& e : envStrings) envPtrs.push_back(e.data());
  envPtrs.push_back(nullptr);

  struct winsize ws {};
  ws.ws_col = options.cols;
  ws.ws_row = options.rows;
  // These C strings are taken before fork, so the child only reads memory that is already
  // prepared.
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* out = stdoutPath_.empty() ? nullptr : stdoutPath_.c_str();
  const char* err = stderrPath_.empty() ? "/dev/null" : stderrPath_.c_str();

  // In this mode master_ stays -1, so readSome() only sleeps and send() returns at once.
  if (options.noTerminal) {
    pid_ = fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return;
    }
    if (pid_ == 0) {
      setsid();  // a new session has no controlling terminal: /dev/tty cannot be opened
      int in = open("/dev/null", O_RDONLY);
      // The child's exit codes tell the failing stage apart: 125 for stdin or the terminal, 126
      // for chdir or a redirect, 127 when execve returns.
      if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(125);
      if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
      int fd =
          open(out != nullptr ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      int efd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (efd < 0 || dup2(efd, STDERR_FILENO) < 0) _exit(126);
      execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
      _exit(127);
    }
    return;
  }

  // forkpty by hand: the system <pty.h> is shadowed by this header's name on the include path.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slaveName[128] = {};
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
    ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
    if (master_ >= 0) close(master_);
    master_ = -1;
    return;
  }
  // The size is set before fork so the child sees it from its first query.
  ioctl(master_, TIOCSWINSZ, &ws);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(master_);
    master_ = -1;
    return;
  }
  if (pid_ == 0) {
    close(master_);
    // Once setsid has made the child a session leader with no terminal, opening the slave and
    // TIOCSCTTY make that slave its controlling terminal.
    setsid();
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    // Closes the extra descriptor unless it already is 0, 1 or 2.
    if (slave > STDERR_FILENO) close(slave);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    // This comes after the dup2 calls so that the file replaces the pty as stdout.
    if (out != nullptr) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    }
    if (!stderrOnTerminal_) {
      int efd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (efd < 0 || dup2(efd, STDERR_FILENO) < 0) _exit(126);
    }
    // An ignored SIGPIPE would survive execve, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  // Non-blocking, so readSome() can drain until EAGAIN without hanging.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    // The child called setsid, so its pid is also its process group id. The negative pid kills
    // anything it forked as well, and waitpid then collects the child.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

// Returns true only when bytes were appended to raw_.
bool PtyProgram::readSome(milliseconds wait) {
  if (master_ < 0 || eof_) {
    // Still waits out the time, so loops such as pump() keep their pace instead of spinning.
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    return false;
  }
  struct pollfd pfd {
    master_, POLLIN, 0
  };
  int r = poll(&pfd, 1, static_cast<int>(wait.count()));
  // Reached on time-out as well as on a poll error.
  if (r <= 0) return false;
  bool got = false;
  char buf[8192];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      raw_.append(buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      // EIO: no slave fd is open. Only final once the child is gone; before its first open of
      // the slave the pty reports the same.
      reap(false);
      if (exited_) {
        eof_ = true;
      } else if (!got) {
        std::this_thread::sleep_for(milliseconds(5));
      }
    }
    break;
  }
  return got;
}

// A child ended by a signal gets exit code -1.
void PtyProgram::reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

void PtyProgram::pump(milliseconds duration) {
  auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    // The 1 ms floor keeps poll from being called with 0 and spinning when only a fraction of a
    // millisecond is left.
    readSome(std::max(left, milliseconds(1)));
  }
}

void PtyProgram::settle() {
  auto end = Clock::now() + milliseconds(1000);
  // Stops at the first 100 ms without output, or after 1 s of steady output.
  while (Clock::now() < end && readSome(milliseconds(100))) {
  }
}

void PtyProgram::send(std::string_view bytes) {
  if (master_ < 0) return;
  // Drains what arrived before the key, so it falls before the new mark and cannot satisfy the
  // next expect().
  readSome(milliseconds(0));
  mark_ = raw_.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The pty's input is full; reading output lets the child move on and take more.
      readSome(milliseconds(5));
    } else {
      ADD_FAILURE() << "write to pty: " << std::strerror(errno);
      return;
    }
  }
  pump(bytes == keys::kEsc ? milliseconds(150) : milliseconds(30));
}

// The second send() moves the mark again, so the echo of text lies before the window that expect()
// then looks at.
void PtyProgram::sendLine(std::string_view text) {
  send(text);
  send(keys::kEnter);
}

bool PtyProgram::expect(std::string_view text, milliseconds timeout) {
  const std::string want = withoutSpace(text);
  auto end = Clock::now() + timeout;
  for (;;) {
    // Checks what is already buffered before waiting, so output that arrived during send()'s pump
    // counts.
    if (withoutSpace(sinceSend()).find(want) != std::string::npos) {
      settle();
      return true;
    }
    if (Clock::now() >= end) break;
    if (!readSome(milliseconds(50))) {
      reap(false);
      // Once the child is gone, one last drain and check; no settle, since nothing more can come.
      if (exited_ || eof_) {
        readSome(milliseconds(0));
        if (withoutSpace(sinceSend()).find(want) != std::string::npos) return true;
        break;
      }
    }
  }
  ADD_FAILURE() << "expected on the terminal: \"" << text << "\"\n" << report();
  return false;
}

bool PtyProgram::expectSeen(std::string_view text, milliseconds timeout) {
  // The mark is restored afterwards, so later expect() calls still start from the last send.
  std::size_t saved = mark_;
  mark_ = 0;
  bool ok = expect(text, timeout);
  mark_ = saved;
  return ok;
}

bool PtyProgram::absent(std::string_view text, milliseconds settleFor) {
  auto end = Clock::now() + settleFor;
  while (Clock::now() < end) readSome(milliseconds(20));
  if (withoutSpace(sinceSend()).find(withoutSpace(text)) == std::string::npos) return true;
  ADD_FAILURE() << "not expected on the terminal: \"" << text << "\"\n" << report();
  return false;
}

bool PtyProgram::expectExit(int code, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (!exited_ && Clock::now() < end) {
    readSome(milliseconds(20));
    reap(false);
  }
  if (!exited_) {
    ADD_FAILURE() << "program still running after " << timeout.count() << " ms\n" << report();
    return false;
  }
  // Whatever the child wrote just before it ended may still sit in the pty.
  while (readSome(milliseconds(20))) {
  }
  if (exitCode_ != code) {
    ADD_FAILURE() << "exit code " << exitCode_ << ", expected " << code << "\n" << report();
    return false;
  }
  return true;
}

void PtyProgram::resize(unsigned short cols, unsigned short rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
  // Records the offset of bytes read so far, so screen() applies the new size only from there on.
  sizes_.push_back({raw_.size(), cols, rows});
}

std::string PtyProgram::stdoutText() const { return readWhole(stdoutPath_); }

// Empty when stderr went to the terminal or to no file.
std::string PtyProgram::stderrText() const {
  return stderrPath_ == "/dev/null" ? std::string() : readWhole(stderrPath_);
}

// Each part is cut to its last 3000, 2000 or 1000 bytes to keep the failure message short.
std::string PtyProgram::report() const {
  std::ostringstream s;
  s << "--- terminal since the last key (escapes removed) ---\n"
    << tail(sinceSend(), 3000) << "\n--- screen now ---\n"
    << screenText() << "--- end of stdout ---\n"
    << tail(stdoutText(), 2000) << "\n--- stderr ---\n"
    << tail(stderrText(), 1000) << "\n---";
  return s.str();
}
