// The spinner: its rows, and the loop that turns it while an action runs on a thread of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "sys/text.h"
#include "tui/form.h"
#include "tui/form_detail.h"
#include "tui/lineform.h"
#include "tui/style.h"
#include "tui/terminfo.h"

namespace platform {

using namespace detail;

std::string spinnerLine(std::size_t n, std::string_view title, int columns, bool color) {
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 3, 1));
  return paint(kGlyphStyle, kSpinnerFrames[n % 8], color) + std::string(fitColumns(title, room));
}

std::string elapsedSuffix(std::chrono::seconds elapsed) {
  const long long s = elapsed.count();
  if (s < kElapsedAfterSeconds) return {};
  const long long sec = s % 60;
  return " (" + std::to_string(s / 60) + ":" + (sec < 10 ? "0" : "") + std::to_string(sec) + ")";
}

std::string progressRow(std::string_view line, int columns, bool color) {
  std::string plain;
  plain.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      plain += ' ';
    } else if (c != '\x1b') {
      plain += c;
    } else if (i + 1 < line.size() && line[i + 1] == '[') {  // CSI: up to its final byte
      for (i += 2; i < line.size() && (line[i] < 0x40 || line[i] > 0x7e); ++i) {
      }
    } else if (i + 1 < line.size() && line[i + 1] == ']') {  // OSC: up to BEL or ESC '\'
      for (i += 2; i < line.size() && line[i] != '\a' && line[i] != '\x1b'; ++i) {
      }
      if (i + 1 < line.size() && line[i] == '\x1b') ++i;
    } else {
      ++i;  // ESC and one character
    }
  }
  const std::string text = trim(printableText(plain));
  if (text.empty()) return {};
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 3, 1));
  return "  " + paint(kMutedStyle, fitColumns(text, room), color);
}

namespace {

using Clock = std::chrono::steady_clock;

// The latest line an action handed over, passed from its thread to the spinner's.
class LatestLine {
 public:
  void post(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.assign(line);
    ++version_;
  }
  // True, with the line in out, when one arrived since the version in seen.
  bool takeNew(std::uint64_t& seen, std::string& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version_ == seen) return false;
    seen = version_;
    out = text_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::uint64_t version_ = 0;
};

// The action on a thread of its own, and a pipe that turns readable once it has returned.
class ActionThread {
 public:
  ~ActionThread() {
    for (int fd : done_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // False when no pipe or thread was to be had; the action has not run then.
  bool start(const std::function<void(const ProgressSink&)>& action, const ProgressSink& sink) {
    if (pipe2(done_, O_CLOEXEC) != 0) return false;
    try {
      thread_ = std::thread([this, &action, &sink] {
        try {
          action(sink);
        } catch (...) {
          failure_ = std::current_exception();
        }
        const char b = 1;
        (void)!::write(done_[1], &b, 1);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  int doneFd() const { return done_[0]; }
  // Waits for the action and hands on what it threw.
  void join() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  int done_[2] = {-1, -1};
  std::thread thread_;
  std::exception_ptr failure_;
};

// The spinner's rows on the terminal: the frame with the title (and, once it is due, the
// elapsed time), and under it the latest line of the program at work. The cursor stays at the
// start of the first row, where a rewrapping terminal keeps it.
class SpinnerView {
 public:
  SpinnerView(Terminal& terminal, std::string_view title, bool color)
      : terminal_(terminal), title_(title), color_(color), columns_(terminal.size().columns) {}

  void drawAll() {
    std::string out = "\r\x1b[J" + titleRow() + "\x1b[K";
    if (!line_.empty()) out += "\r\n" + progressRow(line_, columns_, color_) + "\x1b[K\x1b[A";
    terminal_.write(out + "\r");
  }
  void resized() {
    columns_ = terminal_.size().columns;
    drawAll();
  }
  void addNotice(std::string notice) {
    if (notice.empty()) return;
    notice_ = std::move(notice);
    terminal_.write("\r" + titleRow() + "\x1b[K\r");
  }
  // The next frame; the title row again when its elapsed time changed, the line row when a
  // new line came.
  void tick(std::chrono::seconds elapsed, const std::string* line) {
    ++frame_;
    std::string out = "\r";
    if (elapsedSuffix(elapsed) != elapsedSuffix(elapsed_)) {
      elapsed_ = elapsed;
      out += titleRow() + "\x1b[K";
    } else {
      out += paint(kGlyphStyle, kSpinnerFrames[frame_ % 8], color_);
    }
    if (line != nullptr) {
      const std::string row = progressRow(*line, columns_, color_);
      if (!row.empty() && *line != line_) {
        line_ = *line;
        out += "\r\n" + row + "\x1b[K\x1b[A";
      }
    }
    terminal_.write(out + "\r");
  }

 private:
  std::string titleRow() const {
    return spinnerLine(frame_, title_ + notice_ + elapsedSuffix(elapsed_), columns_, color_);
  }

  Terminal& terminal_;
  std::string title_, notice_, line_;
  bool color_;
  int columns_;
  std::size_t frame_ = 0;
  std::chrono::seconds elapsed_{0};
};

// Turns the spinner until the action has returned; true when a quit key was pressed.
bool turnUntilDone(Terminal& terminal, SpinnerView& view, int doneFd, LatestLine& latest,
                   const KeyMap& keys, const SpinnerQuit& onQuit) {
  const auto start = Clock::now();
  // Frames are due at fixed times from the start, so the rate stays at 10 a second.
  const auto interval = std::chrono::milliseconds(kSpinnerIntervalMs);
  Clock::time_point due = start + interval;
  KeyDecoder decoder;
  std::uint64_t seen = 0;
  std::string line;
  bool quit = false;
  for (;;) {
    const auto untilFrame =
        std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    int wait = static_cast<int>(std::max<long long>(untilFrame, 0));
    const int keyWait = decoder.waitMs();
    if (keyWait >= 0) wait = std::min(wait, keyWait);
    ReadResult got = terminal.read(wait, doneFd);
    std::vector<Key> pressed;
    switch (got.status) {
      case ReadResult::Status::Woken:
      case ReadResult::Status::Failed:  // the terminal is gone; the action still has to finish
        return quit;
      case ReadResult::Status::Bytes:
        pressed = decoder.feed(got.bytes);  // read and dropped, never echoed
        break;
      case ReadResult::Status::Timeout:
        if (keyWait >= 0 && keyWait <= wait) pressed = decoder.elapsed(wait);
        break;
      case ReadResult::Status::Resized:
        view.resized();
        break;
      case ReadResult::Status::Continued:
        // The stop erased the rows and showed the cursor; they are drawn anew from it.
        terminal.write("\x1b[?25l");
        view.resized();
        break;
    }
    for (const Key& key : pressed) {
      if (quit || !isQuit(key, keys)) continue;
      quit = true;
      if (onQuit) view.addNotice(onQuit());
    }
    const auto now = Clock::now();
    if (now >= due) {
      const bool fresh = latest.takeNew(seen, line);
      view.tick(std::chrono::duration_cast<std::chrono::seconds>(now - start),
                fresh ? &line : nullptr);
      due += interval;
      if (due < now) due = now + interval;
    }
  }
}

}  // namespace

bool runSpinner(std::string_view title, const std::function<void(const ProgressSink&)>& action,
                const KeyMap& keys, const SpinnerQuit& onQuit) {
  if (!terminalMovesCursor()) return runLineSpinner(title, action, keys);
  std::fflush(stdout);
  LatestLine latest;
  const ProgressSink sink = [&latest](std::string_view line) { latest.post(line); };
  OpenedTerminal opened = Terminal::open();
  ActionThread worker;
  if (!opened.terminal || !worker.start(action, sink)) {
    // No terminal or no thread: the action runs here, without animation.
    opened.terminal.reset();
    action([](std::string_view) {});
    return false;
  }
  Terminal& terminal = *opened.terminal;
  SpinnerView view(terminal, title, terminalColorEnabled());
  terminal.setCleanup("\r\x1b[J");
  terminal.write("\x1b[?25l");
  view.drawAll();
  const bool quit = turnUntilDone(terminal, view, worker.doneFd(), latest, keys, onQuit);
  // The spinner's rows go before anything the action threw is handed on.
  terminal.write("\r\x1b[J\x1b[?25h");
  terminal.setCleanup({});
  try {
    worker.join();
  } catch (...) {
    opened.terminal.reset();
    throw;
  }
  opened.terminal.reset();
  return quit;
}

}  // namespace platform
