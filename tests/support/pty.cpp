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
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string withoutSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') out += c;
  }
  return out;
}

std::string readWhole(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "…" + text.substr(text.size() - n);
}

/// Just enough of a VT100/xterm screen for the sequences a line-based form uses.
class ScreenModel {
 public:
  ScreenModel(int cols, int rows) { resize(cols, rows); }

  void resize(int cols, int rows) {
    cols_ = std::max(cols, 1);
    rows_ = std::max(rows, 1);
    cells_.resize(static_cast<std::size_t>(rows_));
    for (auto& row : cells_) row.resize(static_cast<std::size_t>(cols_), " ");
    top_ = 0, bottom_ = rows_ - 1;
    clampCursor();
  }

  void feed(std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
      unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c == 0x1b) {
        i = escape(raw, i);
      } else if (c < 0x20 || c == 0x7f) {
        control(c);
        ++i;
      } else {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(raw.data() + i),
                                  static_cast<utf8proc_ssize_t>(raw.size() - i), &cp);
        if (n <= 0) {
          ++i;
          continue;
        }
        put(std::string(raw.substr(i, static_cast<std::size_t>(n))), utf8proc_charwidth(cp));
        i += static_cast<std::size_t>(n);
      }
    }
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& row : cells_) {
      std::string line;
      for (const auto& cell : row) line += cell;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

 private:
  void clampCursor() {
    row_ = std::clamp(row_, 0, rows_ - 1);
    col_ = std::clamp(col_, 0, cols_ - 1);
  }

  void put(std::string glyph, int width) {
    if (width <= 0) {
      // A combining mark joins the cell before it.
      int c = col_ > 0 ? col_ - 1 : 0;
      cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] += glyph;
      return;
    }
    if (wrapPending_ || col_ + width > cols_) {
      wrapPending_ = false;
      col_ = 0;
      lineFeed();
    }
    auto& row = cells_[static_cast<std::size_t>(row_)];
    row[static_cast<std::size_t>(col_)] = std::move(glyph);
    if (width == 2 && col_ + 1 < cols_) row[static_cast<std::size_t>(col_ + 1)] = "";
    col_ += width;
    if (col_ >= cols_) {
      col_ = cols_ - 1;
      wrapPending_ = true;
    }
  }

  void control(unsigned char c) {
    wrapPending_ = false;
    if (c == '\r') col_ = 0;
    if (c == '\n' || c == '\v' || c == '\f') lineFeed();
    if (c == '\b' && col_ > 0) --col_;
    if (c == '\t') col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
  }

  void lineFeed() {
    if (row_ == bottom_) {
      scrollUp(1);
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  std::vector<std::string> blankRow() const {
    return std::vector<std::string>(static_cast<std::size_t>(cols_), " ");
  }

  void scrollUp(int n) {
    for (int k = 0; k < n; ++k) {
      cells_.erase(cells_.begin() + top_);
      cells_.insert(cells_.begin() + bottom_, blankRow());
    }
  }

  void scrollDown(int n) {
    for (int k = 0; k < n; ++k) {
      cells_.erase(cells_.begin() + bottom_);
      cells_.insert(cells_.begin() + top_, blankRow());
    }
  }

  void eraseCells(int row, int from, int to) {  // [from, to)
    auto& r = cells_[static_cast<std::size_t>(row)];
    for (int c = std::max(from, 0); c < std::min(to, cols_); ++c)
      r[static_cast<std::size_t>(c)] = " ";
  }

  std::size_t escape(std::string_view raw, std::size_t i) {
    if (i + 1 >= raw.size()) return raw.size();
    char kind = raw[i + 1];
    if (kind == '[') return csi(raw, i + 2);
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] != '\a' &&
             !(raw[j] == 0x1b && j + 1 < raw.size() && raw[j + 1] == '\\')) {
        ++j;
      }
      return (j < raw.size() && raw[j] == '\a') ? j + 1 : j + 2;
    }
    if (kind == '(' || kind == ')' || kind == '#' || kind == '%') return i + 3;
    wrapPending_ = false;
    switch (kind) {
      case '7':
        savedRow_ = row_, savedCol_ = col_;
        break;
      case '8':
        row_ = savedRow_, col_ = savedCol_;
        break;
      case 'D':
        lineFeed();
        break;
      case 'E':
        col_ = 0, lineFeed();
        break;
      case 'M':
        if (row_ == top_) {
          scrollDown(1);
        } else if (row_ > 0) {
          --row_;
        }
        break;
      case 'c':
        resize(cols_, rows_), row_ = col_ = 0;
        break;
      default:
        break;
    }
    return i + 2;
  }

  std::size_t csi(std::string_view raw, std::size_t j) {
    std::string params;
    while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) params += raw[j++];
    if (j >= raw.size()) return raw.size();
    char final = raw[j];
    if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) {
      return j + 1;  // private modes (cursor visibility, paste mode ...) do not move anything
    }
    std::vector<int> p;
    std::string cur;
    for (char ch : params + ";") {
      if (ch == ';') {
        p.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
        cur.clear();
      } else if (ch >= '0' && ch <= '9') {
        cur += ch;
      }
    }
    auto arg = [&](std::size_t k, int def) { return k < p.size() && p[k] > 0 ? p[k] : def; };
    int n = arg(0, 1);
    wrapPending_ = false;
    switch (final) {
      case 'A':
        row_ -= n;
        break;
      case 'B':
      case 'e':
        row_ += n;
        break;
      case 'C':
      case 'a':
        col_ += n;
        break;
      case 'D':
        col_ -= n;
        break;
      case 'E':
        row_ += n, col_ = 0;
        break;
      case 'F':
        row_ -= n, col_ = 0;
        break;
      case 'G':
      case '`':
        col_ = n - 1;
        break;
      case 'd':
        row_ = n - 1;
        break;
      case 'H':
      case 'f':
        row_ = arg(0, 1) - 1, col_ = arg(1, 1) - 1;
        break;
      case 'J': {
        int mode = p.empty() ? 0 : p[0];
        if (mode == 0) {
          eraseCells(row_, col_, cols_);
          for (int r = row_ + 1; r < rows_; ++r) eraseCells(r, 0, cols_);
        } else if (mode == 1) {
          eraseCells(row_, 0, col_ + 1);
          for (int r = 0; r < row_; ++r) eraseCells(r, 0, cols_);
        } else {
          for (int r = 0; r < rows_; ++r) eraseCells(r, 0, cols_);
        }
        break;
      }
      case 'K': {
        int mode = p.empty() ? 0 : p[0];
        if (mode == 0) eraseCells(row_, col_, cols_);
        if (mode == 1) eraseCells(row_, 0, col_ + 1);
        if (mode == 2) eraseCells(row_, 0, cols_);
        break;
      }
      case 'X':
        eraseCells(row_, col_, col_ + n);
        break;
      case 'P': {
        auto& r = cells_[static_cast<std::size_t>(row_)];
        for (int k = 0; k < n && col_ < cols_; ++k) {
          r.erase(r.begin() + col_);
          r.push_back(" ");
        }
        break;
      }
      case '@': {
        auto& r = cells_[static_cast<std::size_t>(row_)];
        for (int k = 0; k < n && col_ < cols_; ++k) {
          r.insert(r.begin() + col_, " ");
          r.pop_back();
        }
        break;
      }
      case 'L':
        if (row_ >= top_ && row_ <= bottom_) {
          for (int k = 0; k < n; ++k) {
            cells_.erase(cells_.begin() + bottom_);
            cells_.insert(cells_.begin() + row_, blankRow());
          }
        }
        break;
      case 'M':
        if (row_ >= top_ && row_ <= bottom_) {
          for (int k = 0; k < n; ++k) {
            cells_.erase(cells_.begin() + row_);
            cells_.insert(cells_.begin() + bottom_, blankRow());
          }
        }
        break;
      case 'S':
        scrollUp(n);
        break;
      case 'T':
        scrollDown(n);
        break;
      case 'r':
        top_ = arg(0, 1) - 1, bottom_ = arg(1, rows_) - 1;
        if (top_ >= bottom_ || bottom_ >= rows_) top_ = 0, bottom_ = rows_ - 1;
        row_ = col_ = 0;
        break;
      case 's':
        savedRow_ = row_, savedCol_ = col_;
        break;
      case 'u':
        row_ = savedRow_, col_ = savedCol_;
        break;
      default:
        break;  // m (colours), h/l, n (queries) and the rest leave the cells alone
    }
    clampCursor();
    return j + 1;
  }

  int cols_ = 1, rows_ = 1;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0, col_ = 0, savedRow_ = 0, savedCol_ = 0, top_ = 0, bottom_ = 0;
  bool wrapPending_ = false;
};

}  // namespace

PtyOptions plainOptions(const std::string& dir, bool stdoutToFile) {
  PtyOptions o;
  o.env = {{"HOME", dir + "/home"},
           {"PATH", "/usr/local/bin:/usr/bin:/bin"},
           {"TERM", "xterm-256color"},
           {"LANG", "C.UTF-8"}};
  o.cwd = dir;
  if (stdoutToFile) o.stdoutPath = dir + "/stdout.txt";
  o.stderrPath = dir + "/stderr.txt";
  return o;
}

std::map<std::string, std::string> currentEnv() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  return env;
}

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

std::string PtyProgram::screenText() const {
  std::vector<std::string> rows = screen();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (const auto& row : rows) out += row + "\n";
  return out;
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
    if (i + 1 >= raw.size()) break;
    char kind = raw[i + 1];
    if (kind == '[') {
      // CSI: parameters and intermediates up to a final byte in @..~.
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) ++j;
      i = j + 1;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      // OSC/DCS/APC/PM: up to BEL or ESC backslash.
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] != '\a' &&
             !(raw[j] == 0x1b && j + 1 < raw.size() && raw[j + 1] == '\\')) {
        ++j;
      }
      i = (j < raw.size() && raw[j] == '\a') ? j + 1 : j + 2;
    } else if (kind == '(' || kind == ')' || kind == '#' || kind == '%') {
      i += 3;  // charset designation and the like: ESC, kind, one byte
    } else {
      i += 2;  // ESC 7, ESC 8, ESC =, ESC >, ESC M ...
    }
  }
  return out;
}

PtyProgram::PtyProgram(const PtyOptions& options) {
  sizes_.push_back({0, options.cols, options.rows});
  stdoutPath_ = options.stdoutPath;
  stderrPath_ = options.stderrPath;
  stderrOnTerminal_ = options.stderrOnTerminal;
  if (stderrPath_.empty() && !stdoutPath_.empty()) stderrPath_ = stdoutPath_ + ".err";
  if (stderrOnTerminal_) stderrPath_ = "/dev/null";

  std::vector<std::string> argv = options.argv;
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
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* out = stdoutPath_.empty() ? nullptr : stdoutPath_.c_str();
  const char* err = stderrPath_.empty() ? "/dev/null" : stderrPath_.c_str();

  if (options.noTerminal) {
    pid_ = fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return;
    }
    if (pid_ == 0) {
      setsid();  // a new session has no controlling terminal: /dev/tty cannot be opened
      int in = open("/dev/null", O_RDONLY);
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
    setsid();
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (out != nullptr) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    }
    if (!stderrOnTerminal_) {
      int efd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (efd < 0 || dup2(efd, STDERR_FILENO) < 0) _exit(126);
    }
    signal(SIGPIPE, SIG_DFL);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::readSome(milliseconds wait) {
  if (master_ < 0 || eof_) {
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    return false;
  }
  struct pollfd pfd {
    master_, POLLIN, 0
  };
  int r = poll(&pfd, 1, static_cast<int>(wait.count()));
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
    readSome(std::max(left, milliseconds(1)));
  }
}

void PtyProgram::settle() {
  auto end = Clock::now() + milliseconds(1000);
  while (Clock::now() < end && readSome(milliseconds(100))) {
  }
}

void PtyProgram::send(std::string_view bytes) {
  if (master_ < 0) return;
  readSome(milliseconds(0));
  mark_ = raw_.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      readSome(milliseconds(5));
    } else {
      ADD_FAILURE() << "write to pty: " << std::strerror(errno);
      return;
    }
  }
  pump(bytes == keys::kEsc ? milliseconds(150) : milliseconds(30));
}

void PtyProgram::sendLine(std::string_view text) {
  send(text);
  send(keys::kEnter);
}

bool PtyProgram::expect(std::string_view text, milliseconds timeout) {
  const std::string want = withoutSpace(text);
  auto end = Clock::now() + timeout;
  for (;;) {
    if (withoutSpace(sinceSend()).find(want) != std::string::npos) {
      settle();
      return true;
    }
    if (Clock::now() >= end) break;
    if (!readSome(milliseconds(50))) {
      reap(false);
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
  sizes_.push_back({raw_.size(), cols, rows});
}

std::string PtyProgram::stdoutText() const { return readWhole(stdoutPath_); }

std::string PtyProgram::stderrText() const {
  return stderrPath_ == "/dev/null" ? std::string() : readWhole(stderrPath_);
}

std::string PtyProgram::report() const {
  std::ostringstream s;
  s << "--- terminal since the last key (escapes removed) ---\n"
    << tail(sinceSend(), 3000) << "\n--- screen now ---\n"
    << screenText() << "--- end of stdout ---\n"
    << tail(stdoutText(), 2000) << "\n--- stderr ---\n"
    << tail(stderrText(), 1000) << "\n---";
  return s.str();
}
