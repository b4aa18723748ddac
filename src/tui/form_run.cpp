// Runs a field inline below the printed lines on the controlling terminal, redrawing it after
// each key, or in plain lines where the terminal cannot move the cursor.
#include <algorithm>
#include <cstdio>

#include "tui/form.h"
#include "tui/form_detail.h"
#include "tui/lineform.h"
#include "tui/style.h"
#include "tui/terminfo.h"

namespace platform {

using namespace detail;

namespace {

std::string csi(int n, char final) {
  return n > 0 ? "\x1b[" + std::to_string(n) + final : std::string();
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

}  // namespace platform
