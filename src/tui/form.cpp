// One-field forms drawn inline below the printed lines, and the spinner: state, keys, frames.
#include "tui/form.h"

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
#include "tui/lineform.h"
#include "tui/style.h"
#include "tui/terminfo.h"

namespace platform {
namespace {

const Style kGlyphStyle{6};
const Style kTitleStyle{-1, -1, true};
const Style kMutedStyle{8};
const Style kErrorStyle{1};
const Style kCursorStyle{6};
const Style kButtonStyle{0, 6};

std::string paint(const Style& style, std::string_view text, bool color) {
  if (!color || text.empty()) return std::string(text);
  return sgr(style) + std::string(text) + std::string(kReset);
}

std::string csi(int n, char final) {
  return n > 0 ? "\x1b[" + std::to_string(n) + final : std::string();
}

// Usable columns: the last one stays free, so that no row makes the terminal wrap.
std::size_t usable(const View& view) {
  return static_cast<std::size_t>(std::max(view.columns - 1, 3));
}

// text under a two-column prefix, continued on further rows under the second prefix.
void addWrapped(std::vector<std::string>& lines, std::string_view first, std::string_view rest,
                std::string_view text, const Style& style, const View& view) {
  const auto rows = wrapColumns(text, usable(view) - 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(std::string(i == 0 ? first : rest) + paint(style, rows[i], view.color));
  }
}

void addTitle(std::vector<std::string>& lines, std::string_view title, const View& view) {
  addWrapped(lines, paint(kGlyphStyle, "◆ ", view.color), "  ", title, kTitleStyle, view);
}

void addHelp(std::vector<std::string>& lines, const std::vector<const KeyBinding*>& bindings,
             const View& view) {
  std::string help;
  for (const KeyBinding* b : bindings) {
    if (!help.empty()) help += " • ";
    help += b->helpKey + " " + b->helpText;
  }
  addWrapped(lines, paint(kMutedStyle, "└ ", view.color), "  ", help, kMutedStyle, view);
}

std::u32string decodeAll(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decodeUtf8(text, i);
    if (c) out += *c;
  }
  return out;
}

bool isQuit(const Key& key, const KeyMap& keys) {
  return std::find(keys.quit.keys.begin(), keys.quit.keys.end(), key.kind) != keys.quit.keys.end();
}

// Draws frames inline from the row the cursor was on, redrawing only rows that changed.
class Renderer {
 public:
  explicit Renderer(Terminal& terminal) : terminal_(terminal) {}

  bool draw(const Frame& frame) {
    std::string out;
    if (!frame.showCursor && !hidden_) out += "\x1b[?25l";
    out += '\r';
    out += csi(cursorRow_, 'A');
    const std::size_t n = frame.lines.size();
    for (std::size_t i = 0; i < n; ++i) {
      const bool last = i + 1 == n;
      if (last || i >= prev_.size() || prev_[i] != frame.lines[i]) {
        out += frame.lines[i];
        if (!last) out += "\x1b[K";
      }
      if (!last) out += "\r\n";
    }
    out += "\x1b[J";  // the rest of the last row and anything an older, taller frame left
    out += '\r';
    out += csi(static_cast<int>(n) - 1 - frame.cursorRow, 'A');
    out += csi(frame.cursorColumn, 'C');
    if (frame.showCursor && hidden_) out += "\x1b[?25h";
    hidden_ = !frame.showCursor;
    prev_ = frame.lines;
    cursorRow_ = frame.cursorRow;
    cursorColumn_ = frame.cursorColumn;
    terminal_.setCleanup("\r" + csi(cursorRow_, 'A') + "\x1b[J");
    return terminal_.write(out);
  }

  // After the window got narrower, a terminal that rewraps its lines has pushed the rows
  // above the cursor further down; count them at the new width and redraw everything.
  void resized(int columns) {
    const auto cols = static_cast<std::size_t>(std::max(columns, 1));
    std::size_t rows = 0;
    for (int i = 0; i < cursorRow_ && i < static_cast<int>(prev_.size()); ++i) {
      rows += std::max<std::size_t>(1, (displayWidth(prev_[i]) + cols - 1) / cols);
    }
    rows += static_cast<std::size_t>(cursorColumn_) / cols;
    cursorRow_ = static_cast<int>(rows);
    prev_.clear();
  }

  // The screen has been given away meanwhile (a stop, which erased the frame and showed the
  // cursor): the next frame is drawn whole from the cursor's row.
  void restart() {
    prev_.clear();
    cursorRow_ = 0;
    cursorColumn_ = 0;
    hidden_ = false;
  }

  void erase() {
    std::string out = "\r" + csi(cursorRow_, 'A') + "\x1b[J";
    if (hidden_) out += "\x1b[?25h";
    terminal_.write(out);
    terminal_.setCleanup({});
    prev_.clear();
    cursorRow_ = 0;
  }

 private:
  Terminal& terminal_;
  std::vector<std::string> prev_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool hidden_ = false;
};

FormOutcome failed(const TerminalError& error) {
  FormOutcome outcome;
  outcome.status = FormOutcome::Status::Failed;
  outcome.error = error;
  return outcome;
}

template <class Field>
FormOutcome runLoop(Field& field, const KeyMap& keys) {
  // Lines printed on stdout must be on the screen before the form goes below them.
  std::fflush(stdout);
  OpenedTerminal opened = Terminal::open();
  if (!opened.terminal) return failed(opened.error);
  Terminal& terminal = *opened.terminal;
  Renderer renderer(terminal);
  KeyDecoder decoder;
  const bool color = terminalColorEnabled();
  const auto view = [&] {
    const TerminalSize size = terminal.size();
    return View{size.columns, size.rows, color};
  };
  View current = view();
  if (!renderer.draw(field.frame(current, keys))) {
    return failed({TerminalFailure::Io, "write to the terminal failed"});
  }
  while (true) {
    const int wait = decoder.waitMs();
    ReadResult got = terminal.read(wait);
    std::vector<Key> pressed;
    switch (got.status) {
      case ReadResult::Status::Bytes:
        pressed = decoder.feed(got.bytes);
        break;
      case ReadResult::Status::Timeout:
        pressed = decoder.elapsed(std::max(wait, 0));
        break;
      case ReadResult::Status::Resized: {
        const View next = view();
        if (next.columns < current.columns) renderer.resized(next.columns);
        current = next;
        renderer.draw(field.frame(current, keys));
        continue;
      }
      case ReadResult::Status::Continued:
        renderer.restart();
        current = view();
        renderer.draw(field.frame(current, keys));
        continue;
      case ReadResult::Status::Woken:
        continue;
      case ReadResult::Status::Failed:
        renderer.erase();
        return failed(got.error);
    }
    for (const Key& key : pressed) {
      const bool quit = isQuit(key, keys);
      if (quit || field.onKey(key) == FieldStep::Submit) {
        renderer.erase();
        FormOutcome outcome;
        outcome.status = quit ? FormOutcome::Status::Quit : FormOutcome::Status::Answered;
        return outcome;
      }
    }
    if (!pressed.empty() && !renderer.draw(field.frame(current, keys))) {
      renderer.erase();
      return failed({TerminalFailure::Io, "write to the terminal failed"});
    }
  }
}

}  // namespace

KeyMap defaultKeyMap() { return KeyMap{}; }

// ---- TextField ----

TextField::TextField(std::string title, std::string placeholder, std::string_view initial,
                     bool masked, FieldValidator validator)
    : title_(std::move(title)),
      placeholder_(std::move(placeholder)),
      text_(decodeAll(printableText(initial))),
      cursor_(text_.size()),
      masked_(masked),
      validator_(std::move(validator)) {}

std::string TextField::value() const {
  std::string out;
  for (const char32_t c : text_) appendUtf8(out, c);
  return out;
}

FieldStep TextField::onKey(const Key& key) {
  switch (key.kind) {
    case KeyKind::Char:
    case KeyKind::Paste: {
      const std::u32string add = decodeAll(printableText(key.text));
      text_.insert(cursor_, add);
      cursor_ += add.size();
      break;
    }
    case KeyKind::Left:
      if (cursor_ > 0) --cursor_;
      break;
    case KeyKind::Right:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case KeyKind::Home:
    case KeyKind::CtrlA:
      cursor_ = 0;
      break;
    case KeyKind::End:
    case KeyKind::CtrlE:
      cursor_ = text_.size();
      break;
    case KeyKind::Backspace:
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      break;
    case KeyKind::Delete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case KeyKind::CtrlU:
      text_.erase(0, cursor_);
      cursor_ = 0;
      break;
    case KeyKind::CtrlW: {
      std::size_t start = cursor_;
      while (start > 0 && isUnicodeSpace(text_[start - 1])) --start;
      while (start > 0 && !isUnicodeSpace(text_[start - 1])) --start;
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      break;
    }
    case KeyKind::Enter:
      if (validator_) {
        if (auto message = validator_(value())) {
          error_ = std::move(*message);
          return FieldStep::Continue;
        }
      }
      error_.clear();
      return FieldStep::Submit;
    default:
      break;
  }
  return FieldStep::Continue;
}

Frame TextField::frame(const View& view, const KeyMap& keys) {
  Frame f;
  addTitle(f.lines, title_, view);
  const std::size_t avail = usable(view) - 2;
  // Columns of each code point as shown: '*' for a masked one.
  std::vector<std::size_t> start(text_.size() + 1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    start[i + 1] = start[i] + (masked_ ? 1 : static_cast<std::size_t>(charWidth(text_[i])));
  }
  const std::size_t cursorCol = start[cursor_];
  const std::size_t total = start.back();
  // Scroll so that the cursor cell is inside the window and the window is filled.
  if (cursorCol < scroll_) scroll_ = cursorCol;
  if (cursorCol >= scroll_ + avail) scroll_ = cursorCol - avail + 1;
  if (total + 1 <= avail) {
    scroll_ = 0;
  } else if (total + 1 - scroll_ < avail) {
    scroll_ = total + 1 - avail;
  }
  std::string shown;
  bool lastShown = false;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const std::size_t a = start[i], b = start[i + 1];
    if (a == b) {  // a combining mark goes with the character before it
      if (lastShown && !masked_) appendUtf8(shown, text_[i]);
      continue;
    }
    lastShown = false;
    if (b <= scroll_ || a >= scroll_ + avail) continue;
    if (a < scroll_ || b > scroll_ + avail) {
      // A wide character cut by an edge of the window shows as blanks.
      shown.append(std::min(b, scroll_ + avail) - std::max(a, scroll_), ' ');
      continue;
    }
    if (masked_) {
      shown += '*';
    } else {
      appendUtf8(shown, text_[i]);
    }
    lastShown = true;
  }
  std::string input = paint(kMutedStyle, "│ ", view.color);
  if (text_.empty() && !placeholder_.empty()) {
    input += paint(kMutedStyle, fitColumns(placeholder_, avail - 1), view.color);
  } else {
    input += shown;
  }
  f.cursorRow = static_cast<int>(f.lines.size());
  f.cursorColumn = static_cast<int>(2 + cursorCol - scroll_);
  f.showCursor = true;
  f.lines.push_back(std::move(input));
  if (!error_.empty()) {
    const std::string bar = paint(kMutedStyle, "│ ", view.color);
    addWrapped(f.lines, bar, bar, error_, kErrorStyle, view);
  }
  addHelp(f.lines, {&keys.submit, &keys.quit}, view);
  return f;
}

// ---- ConfirmField ----

ConfirmField::ConfirmField(std::string title, std::string yesLabel, std::string noLabel,
                           bool preset, std::string yesLetters, std::string noLetters)
    : title_(std::move(title)),
      yes_(std::move(yesLabel)),
      no_(std::move(noLabel)),
      yesLetters_(std::move(yesLetters)),
      noLetters_(std::move(noLetters)),
      value_(preset) {}

FieldStep ConfirmField::onKey(const Key& key) {
  switch (key.kind) {
    case KeyKind::Left:
      value_ = true;
      break;
    case KeyKind::Right:
      value_ = false;
      break;
    case KeyKind::Tab:
    case KeyKind::BackTab:
      value_ = !value_;
      break;
    case KeyKind::Enter:
      return FieldStep::Submit;
    case KeyKind::Char:
      if (key.text.size() == 1) {
        char c = key.text[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (yesLetters_.find(c) != std::string::npos) {
          value_ = true;
          return FieldStep::Submit;
        }
        if (noLetters_.find(c) != std::string::npos) {
          value_ = false;
          return FieldStep::Submit;
        }
      }
      break;
    default:
      break;
  }
  return FieldStep::Continue;
}

Frame ConfirmField::frame(const View& view, const KeyMap& keys) const {
  Frame f;
  addTitle(f.lines, title_, view);
  const auto button = [&](const std::string& label, bool on) {
    if (view.color) return on ? paint(kButtonStyle, " " + label + " ", true) : " " + label + " ";
    return on ? "[" + label + "]" : " " + label + " ";
  };
  std::string row = button(yes_, value_) + "  " + button(no_, !value_);
  f.lines.push_back(paint(kMutedStyle, "│ ", view.color) + row);
  addHelp(f.lines, {&keys.toggle, &keys.submit, &keys.quit}, view);
  return f;
}

// ---- SelectField ----

SelectField::SelectField(std::string title, std::vector<std::string> labels)
    : title_(std::move(title)), labels_(std::move(labels)) {}

FieldStep SelectField::onKey(const Key& key) {
  const bool down = key.kind == KeyKind::Down || (key.kind == KeyKind::Char && key.text == "j");
  const bool up = key.kind == KeyKind::Up || (key.kind == KeyKind::Char && key.text == "k");
  if (down && cursor_ + 1 < labels_.size()) ++cursor_;
  if (up && cursor_ > 0) --cursor_;
  if (key.kind == KeyKind::Home) cursor_ = 0;
  if (key.kind == KeyKind::End && !labels_.empty()) cursor_ = labels_.size() - 1;
  return key.kind == KeyKind::Enter && !labels_.empty() ? FieldStep::Submit : FieldStep::Continue;
}

Frame SelectField::frame(const View& view, const KeyMap& keys) {
  Frame f;
  addTitle(f.lines, title_, view);
  // Keep the title and help rows, and at least one entry, on the screen.
  const std::size_t room = static_cast<std::size_t>(std::max(view.rows - 4, 1));
  const std::size_t shown = std::min(labels_.size(), room);
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + shown) top_ = cursor_ + 1 - shown;
  if (top_ + shown > labels_.size()) top_ = labels_.size() - shown;
  const std::size_t avail = usable(view) - 4;
  for (std::size_t i = top_; i < top_ + shown; ++i) {
    std::string_view label = labels_[i];
    std::string text(fitColumns(label, avail));
    if (text.size() < label.size()) text = std::string(fitColumns(label, avail - 1)) + "…";
    const bool on = i == cursor_;
    f.lines.push_back(paint(kMutedStyle, "│ ", view.color) +
                      (on ? paint(kCursorStyle, "› " + text, view.color) : "  " + text));
  }
  addHelp(f.lines, {&keys.move, &keys.submit, &keys.quit}, view);
  return f;
}

// ---- spinner ----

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

// A terminal that cannot move the cursor gets the same fields in plain lines.
FormOutcome runForm(TextField& field, const KeyMap& keys) {
  return terminalMovesCursor() ? runLoop(field, keys) : runLineForm(field, keys);
}
FormOutcome runForm(ConfirmField& field, const KeyMap& keys) {
  return terminalMovesCursor() ? runLoop(field, keys) : runLineForm(field, keys);
}
FormOutcome runForm(SelectField& field, const KeyMap& keys) {
  return terminalMovesCursor() ? runLoop(field, keys) : runLineForm(field, keys);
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
