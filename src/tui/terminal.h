// The controlling terminal: raw mode, reads with a time-out, writes, window size.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

/// Why the terminal could not be used.
enum class TerminalFailure { Open, RawMode, Io };

struct TerminalError {
  TerminalFailure kind = TerminalFailure::Io;
  std::string detail;  ///< the system's reason, e.g. strerror(errno)
};

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

/// What one wait on the terminal gave.
struct ReadResult {
  /// Continued: back from a stop, the screen is no longer as drawn; draw anew from the cursor.
  enum class Status { Bytes, Timeout, Resized, Continued, Woken, Failed } status = Status::Timeout;
  std::string bytes;    ///< for Bytes
  TerminalError error;  ///< for Failed
};

class Terminal;

struct OpenedTerminal {
  std::unique_ptr<Terminal> terminal;  ///< null on failure
  TerminalError error;
};

/// /dev/tty in raw mode without echo, bracketed paste on unless plain. Every change is undone
/// when the object goes, at exit(), and on SIGTERM, SIGHUP, SIGINT or SIGQUIT (then the process
/// dies of that signal; one the program was started with ignored stays ignored). SIGTSTP undoes
/// them before the stop, and SIGCONT makes them again. One at a time.
class Terminal {
 public:
  /// Opens the controlling terminal and enters raw mode; plain: no escape sequence is ever
  /// written to it for the modes, for a terminal that does not understand them.
  static OpenedTerminal open(bool plain = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// Writes all of bytes; false when the terminal refuses.
  bool write(std::string_view bytes);
  /// Waits up to timeoutMs (-1: no limit) for input, a window size change, or wakeFd
  /// becoming readable (when not -1).
  ReadResult read(int timeoutMs, int wakeFd = -1);
  /// The window size; 80x24 when the terminal does not tell.
  TerminalSize size() const;
  /// Bytes written before the mode is restored on a fatal signal or exit (erasing a form).
  void setCleanup(std::string_view bytes);

 private:
  explicit Terminal(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
