// The controlling terminal: raw mode, reads with a time-out, writes, window size.
#include "tui/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sys/fd.h"

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::string_view kModesOn = "\x1b[?2004h";
constexpr std::string_view kModesOff = "\x1b[?2004l\x1b[?25h";
// What the wake-up pipe carries: the window changed size, or the program was continued.
constexpr char kResizedByte = 'W';
constexpr char kContinuedByte = 'C';

// State the signal handlers read; set only while a Terminal exists.
int gFd = -1;
bool gPlain = false;
termios gSaved;
termios gRaw;
volatile sig_atomic_t gStopping = 0;
char gCleanup[1024];
volatile sig_atomic_t gCleanupLen = 0;
int gWinchPipe[2] = {-1, -1};
struct sigaction gOldFatal[4];
struct sigaction gOldWinch;
struct sigaction gOldStop;
struct sigaction gOldCont;
struct sigaction gStopAction;

// Async-signal-safe: only write and tcsetattr.
void restoreTerminal() {
  if (gFd < 0) return;
  writeAll(gFd, std::string_view(gCleanup, static_cast<std::size_t>(gCleanupLen)));
  if (!gPlain) writeAll(gFd, kModesOff);
  tcsetattr(gFd, TCSANOW, &gSaved);
}

void onFatalSignal(int sig) {
  const int saved = errno;
  restoreTerminal();
  gFd = -1;
  // SA_RESETHAND put the default action back and SA_NODEFER lets it act now.
  raise(sig);
  errno = saved;
}

void wake(char what) {
  if (gWinchPipe[1] >= 0) (void)!::write(gWinchPipe[1], &what, 1);
}

void onWinch(int) {
  const int saved = errno;
  wake(kResizedByte);
  errno = saved;
}

// Back from a stop: the form's mode again, when the terminal is ours (in the background a
// read stops us again until the shell brings us forward), and a redraw.
void resumeTerminal() {
  gStopping = 0;
  if (gFd < 0 || tcgetpgrp(gFd) != getpgrp()) return;
  tcsetattr(gFd, TCSANOW, &gRaw);
  if (!gPlain) writeAll(gFd, kModesOn);
  wake(kContinuedByte);
}

// SIGTSTP: the terminal as the shell gave it, then the stop itself; the shell's fg wakes us.
void onStop(int) {
  const int saved = errno;
  restoreTerminal();
  gStopping = 1;
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stopped here until SIGCONT
  sigaction(SIGTSTP, &gStopAction, nullptr);
  // An orphaned process group is not stopped at all; SIGCONT's handler did the rest otherwise.
  if (gStopping) resumeTerminal();
  errno = saved;
}

void onContinue(int) {
  const int saved = errno;
  resumeTerminal();
  errno = saved;
}

// Handles sig unless the program was started with it ignored: that choice (nohup's) stays.
void catchSignal(int sig, const struct sigaction& action, struct sigaction& old) {
  sigaction(sig, nullptr, &old);
  if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
}

void restoreAtExit() { restoreTerminal(); }

std::string reason() { return std::strerror(errno); }

void blockSignals(sigset_t& old) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
}

// Empties the wake-up pipe; true when it told of a continue.
bool drainPipe() {
  char buf[64];
  bool continued = false;
  for (ssize_t n; (n = ::read(gWinchPipe[0], buf, sizeof buf)) > 0;) {
    continued = continued || std::memchr(buf, kContinuedByte, static_cast<std::size_t>(n));
  }
  return continued;
}

}  // namespace

OpenedTerminal Terminal::open(bool plain) {
  OpenedTerminal result;
  if (gFd >= 0) {
    result.error = {TerminalFailure::Open, "terminal already in use"};
    return result;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.error = {TerminalFailure::Open, "/dev/tty: " + reason()};
    return result;
  }
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    result.error = {TerminalFailure::RawMode, reason()};
    ::close(fd);
    return result;
  }
  termios raw = saved;
  // Keys arrive one by one, unechoed, ctrl+c as a byte; output processing stays on.
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (gWinchPipe[0] < 0 && pipe2(gWinchPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.error = {TerminalFailure::Io, reason()};
    ::close(fd);
    return result;
  }
  static bool atExitSet = false;
  if (!atExitSet) atExitSet = std::atexit(restoreAtExit) == 0;

  sigset_t old;
  blockSignals(old);
  gSaved = saved;
  gRaw = raw;
  gCleanupLen = 0;
  gFd = fd;
  gPlain = plain;
  struct sigaction fatal {};
  fatal.sa_handler = onFatalSignal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int i = 0; i < 4; ++i) catchSignal(kFatalSignals[i], fatal, gOldFatal[i]);
  struct sigaction winch {};
  winch.sa_handler = onWinch;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = 0;  // no SA_RESTART: a resize wakes a blocked poll
  sigaction(SIGWINCH, &winch, &gOldWinch);
  gStopAction = {};
  gStopAction.sa_handler = onStop;
  sigemptyset(&gStopAction.sa_mask);
  catchSignal(SIGTSTP, gStopAction, gOldStop);
  struct sigaction cont = winch;
  cont.sa_handler = onContinue;
  catchSignal(SIGCONT, cont, gOldCont);
  drainPipe();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    result.error = {TerminalFailure::RawMode, reason()};
    Terminal undo(fd);  // the destructor puts the handlers back and closes fd
    return result;
  }
  result.terminal.reset(new Terminal(fd));
  if (!plain) result.terminal->write(kModesOn);
  return result;
}

Terminal::~Terminal() {
  sigset_t old;
  blockSignals(old);
  restoreTerminal();
  gFd = -1;
  gCleanupLen = 0;
  for (int i = 0; i < 4; ++i) sigaction(kFatalSignals[i], &gOldFatal[i], nullptr);
  sigaction(SIGWINCH, &gOldWinch, nullptr);
  sigaction(SIGTSTP, &gOldStop, nullptr);
  sigaction(SIGCONT, &gOldCont, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fd_);
}

bool Terminal::write(std::string_view bytes) { return writeAll(fd_, bytes); }

ReadResult Terminal::read(int timeoutMs, int wakeFd) {
  ReadResult result;
  pollfd fds[3] = {{fd_, POLLIN, 0}, {gWinchPipe[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 3 : 2;
  while (true) {
    const int n = ::poll(fds, count, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;  // a resize also fills the pipe, seen on the next round
      result.status = ReadResult::Status::Failed;
      result.error = {TerminalFailure::Io, reason()};
      return result;
    }
    if (n == 0) {
      result.status = ReadResult::Status::Timeout;
      return result;
    }
    if (fds[1].revents & POLLIN) {
      result.status = drainPipe() ? ReadResult::Status::Continued : ReadResult::Status::Resized;
      return result;
    }
    if (count == 3 && fds[2].revents != 0) {
      result.status = ReadResult::Status::Woken;
      return result;
    }
    if (fds[0].revents & POLLIN) {
      char buf[4096];
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        result.status = ReadResult::Status::Failed;
        result.error = {TerminalFailure::Io, got == 0 ? "end of input" : reason()};
        return result;
      }
      result.status = ReadResult::Status::Bytes;
      result.bytes.assign(buf, static_cast<std::size_t>(got));
      return result;
    }
    // POLLHUP, POLLERR or POLLNVAL without data: the terminal has gone.
    result.status = ReadResult::Status::Failed;
    result.error = {TerminalFailure::Io, "terminal hung up"};
    return result;
  }
}

TerminalSize Terminal::size() const {
  TerminalSize size;
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col > 0) size.columns = ws.ws_col;
    if (ws.ws_row > 0) size.rows = ws.ws_row;
  }
  return size;
}

void Terminal::setCleanup(std::string_view bytes) {
  sigset_t old;
  blockSignals(old);
  const std::size_t n = std::min(bytes.size(), sizeof gCleanup);
  if (n > 0) std::memcpy(gCleanup, bytes.data(), n);
  gCleanupLen = static_cast<sig_atomic_t>(n);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform
