// Runs the built program in a pseudo-terminal, types keys into it and watches what it draws.
//
//   PtyProgram p({.env = env, .stdoutPath = dir + "/out.txt"});
//   ASSERT_TRUE(p.expect("ne yapmak istersiniz"));
//   p.send(keys::kDown), p.send(keys::kDown), p.send(keys::kEnter);
//   ASSERT_TRUE(p.expectExit(0));
//   EXPECT_EQ(p.stdoutText(), "...");
//
// The child is started with forkpty, so the pty is its controlling terminal and its stdin; its
// stdout goes to a file (or stays on the pty) and its stderr to a file of its own. Every check
// that fails adds a GoogleTest failure holding what the terminal showed since the last key, the
// end of stdout and stderr, so a test only needs ASSERT_TRUE around it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keys {
inline constexpr std::string_view kEnter = "\r";
/// A lone ESC; send() pauses 150 ms after it so that it is not read as the start of a sequence.
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kTab = "\t";
}  // namespace keys

struct PtyOptions {
  /// The child's whole environment; nothing is inherited from the test.
  std::map<std::string, std::string> env;
  /// Working directory of the child; empty: the test's own.
  std::string cwd;
  /// File that receives the child's stdout; empty: stdout is the pty as well.
  std::string stdoutPath;
  /// File that receives the child's stderr; empty: "<stdoutPath>.err", or /dev/null.
  std::string stderrPath;
  /// stderr stays on the pty instead (a shell's prompt and job messages); stderrPath unused.
  bool stderrOnTerminal = false;
  unsigned short cols = 160;
  unsigned short rows = 40;
  /// Program and arguments; empty: the built tavlon with no arguments.
  std::vector<std::string> argv;
  /// No pty at all: the child gets a new session without controlling terminal and stdin
  /// /dev/null; send() and expect() have nothing to talk to then.
  bool noTerminal = false;
};

/// The test process's own environment, as a starting point for PtyOptions::env.
std::map<std::string, std::string> currentEnv();

/// A plain run in dir: HOME is dir/home, XDG_RUNTIME_DIR dir itself, the system's tools on PATH, an
/// xterm in UTF-8; stdout and stderr go to dir/stdout.txt and dir/stderr.txt (stdout stays on the
/// pty without file).
PtyOptions plainOptions(const std::string& dir, bool stdoutToFile = true);

/// Removes CSI, OSC and other escape sequences and carriage returns; keeps everything else.
std::string stripEscapes(std::string_view raw);

class PtyProgram {
 public:
  explicit PtyProgram(const PtyOptions& options);
  /// Kills the child's process group if it is still running and closes the pty.
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  /// False when the child could not be started (a failure has been added then).
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// Writes bytes in one write, then keeps reading output for 30 ms (150 ms after a lone ESC).
  /// Starts a new window for expect().
  void send(std::string_view bytes);
  /// Types text and then Enter, as two writes.
  void sendLine(std::string_view text);

  /// Waits until text appears in the escape-stripped output written since the last send (white
  /// space ignored on both sides), then until the terminal has been quiet for 100 ms (at most
  /// 1 s), so the question is ready for keys. Adds a failure on time-out.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  /// As expect, but for the whole output since the start.
  bool expectSeen(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  /// True when text is not in the output since the last send after waiting quiet for settle.
  bool absent(std::string_view text,
              std::chrono::milliseconds settle = std::chrono::milliseconds(300));

  /// Waits for the child to end and checks that it exited with code; adds a failure otherwise.
  bool expectExit(int code, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// The exit code once the child has exited normally; -1 for a signal or still running.
  int exitCode() const { return exitCode_; }

  /// All bytes the child wrote to the pty so far, untouched.
  const std::string& raw() const { return raw_; }
  /// raw() without escape sequences.
  std::string plain() const { return stripEscapes(raw_); }
  /// The rows of a small VT100 model fed with raw(), trailing blanks removed: what the
  /// operator would see on a screen of the window size now.
  std::vector<std::string> screen() const;
  /// screen() joined with line feeds, without trailing empty rows.
  std::string screenText() const;
  /// Escape-stripped output since the last send.
  std::string sinceSend() const { return stripEscapes(std::string_view(raw_).substr(mark_)); }
  /// What the child wrote to its stdout file (empty when stdout is the pty).
  std::string stdoutText() const;
  std::string stderrText() const;

  /// Reads whatever arrives for the given time.
  void pump(std::chrono::milliseconds duration);
  /// Changes the window size (the child gets SIGWINCH).
  void resize(unsigned short cols, unsigned short rows);

 private:
  bool readSome(std::chrono::milliseconds wait);
  void reap(bool block);
  void settle();
  std::string report() const;

  pid_t pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  int exitCode_ = -1;
  bool exited_ = false;
  std::string raw_;
  std::size_t mark_ = 0;
  struct Size {
    std::size_t at;  // offset in raw_ from which the size holds
    unsigned short cols, rows;
  };
  std::vector<Size> sizes_;
  std::string stdoutPath_;
  std::string stderrPath_;
  bool stderrOnTerminal_ = false;
};
