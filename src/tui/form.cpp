// One-field forms: each field's state, what a key does to it, and the frame it draws.
#include "tui/form.h"

#include <algorithm>
#include <optional>

#include "sys/text.h"
#include "tui/form_detail.h"
#include "tui/style.h"

namespace platform {

using namespace detail;

namespace {

// Usable columns: the last one stays free, so that no row makes the terminal wrap.
std::size_t usable(const View& view) {
  // At 80 columns this gives 79; any terminal narrower than 4 columns is still treated as 3 wide.
  return static_cast<std::size_t>(std::max(view.columns - 1, 3));
}

// text under a two-column prefix, continued on further rows under the second prefix.
void addWrapped(std::vector<std::string>& lines, std::string_view first, std::string_view rest,
                std::string_view text, const Style& style, const View& view) {
  // Two columns are kept for the prefix, so at 80 columns the text wraps at 77. Row 0 gets first
  // and every later row gets rest.
  const auto rows = wrapColumns(text, usable(view) - 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(std::string(i == 0 ? first : rest) + paint(style, rows[i], view.color));
  }
}

void addTitle(std::vector<std::string>& lines, std::string_view title, const View& view) {
  // A long title wraps under two blanks, so it stays aligned with the text after the glyph.
  addWrapped(lines, paint(kGlyphStyle, "◆ ", view.color), "  ", title, kTitleStyle, view);
}

void addHelp(std::vector<std::string>& lines, const std::vector<const KeyBinding*>& bindings,
             const View& view) {
  // Joins the bindings in order, e.g. "enter submit • ctrl+c quit", and wraps the result like any
  // other text.
  std::string help;
  for (const KeyBinding* b : bindings) {
    if (!help.empty()) help += " • ";
    help += b->helpKey + " " + b->helpText;
  }
  addWrapped(lines, paint(kMutedStyle, "└ ", view.color), "  ", help, kMutedStyle, view);
}

// The digits a label begins with: "3" of "3. Exit", "4242" of "4242.session"; empty for none.
std::string_view leadingNumber(std::string_view label) {
  // Counts ASCII digits only, so a label such as "x1" has no number.
  std::size_t n = 0;
  while (n < label.size() && label[n] >= '0' && label[n] <= '9') ++n;
  return label.substr(0, n);
}

// The entry that typed digits point at: one whose number is exactly them, else the first whose
// number begins with them.
std::optional<std::size_t> numberedEntry(const std::vector<std::string>& labels,
                                         std::string_view typed) {
  // An exact match wins over an earlier prefix match. With labels "12. a" and "1. b" and typed
  // "1", entry 0 is remembered as a prefix match, then entry 1 matches exactly and is returned.
  // Unnumbered labels never match non-empty digits.
  std::optional<std::size_t> begins;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string_view number = leadingNumber(labels[i]);
    if (number == typed) return i;
    if (!begins && number.substr(0, typed.size()) == typed) begins = i;
  }
  return begins;
}

// The numbers the labels begin with, as the help line's key: "1-5" when they are single digits,
// "0-9" when some need more; empty when no label is numbered.
std::string numbersHint(const std::vector<std::string>& labels) {
  // A string comparison orders the numbers correctly here only because every number reaching it is
  // one digit long. Labels "1.", "3.", "2." give "1-3", a single numbered label gives just its
  // digit, and no numbered label leaves both strings empty, so "" is returned.
  std::string lowest, highest;
  for (const std::string& label : labels) {
    const std::string_view number = leadingNumber(label);
    if (number.empty()) continue;
    if (number.size() > 1) return "0-9";
    if (lowest.empty() || number < lowest) lowest = number;
    if (highest.empty() || number > highest) highest = number;
  }
  return lowest == highest ? lowest : lowest + "-" + highest;
}

// The loop relies on decodeUtf8 moving i past each sequence. Sequences it yields nothing for are
// left out.
std::u32string decodeAll(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decodeUtf8(text, i);
    if (c) out += *c;
  }
  return out;
}

}  // namespace

// Every binding comes from KeyMap's member defaults.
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

// text_ holds code points, so the entry is re-encoded as UTF-8 for callers and the validator.
std::string TextField::value() const {
  std::string out;
  for (const char32_t c : text_) appendUtf8(out, c);
  return out;
}

FieldStep TextField::onKey(const Key& key) {
  switch (key.kind) {
    case KeyKind::Char:
    case KeyKind::Paste: {
      // Only printable code points are inserted. The cursor moves past all of them, so a paste
      // leaves it after the pasted text.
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
      // The cursor moves first, so the code point removed is the one before it.
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      break;
    case KeyKind::Delete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case KeyKind::CtrlU:
      // Text after the cursor is kept, and the cursor ends at its start.
      text_.erase(0, cursor_);
      cursor_ = 0;
      break;
    case KeyKind::CtrlW: {
      // Trailing spaces are skipped first, then the word itself. For "foo bar  " with the cursor
      // at the end, "bar  " is removed and "foo " is left.
      std::size_t start = cursor_;
      while (start > 0 && isUnicodeSpace(text_[start - 1])) --start;
      while (start > 0 && !isUnicodeSpace(text_[start - 1])) --start;
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      break;
    }
    case KeyKind::Enter:
      // A rejected entry keeps the field open and stores the message, which frame then draws under
      // the input row.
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
  // The "│ " prefix takes two of the usable columns.
  const std::size_t avail = usable(view) - 2;
  // Columns of each code point as shown: '*' for a masked one.
  std::vector<std::size_t> start(text_.size() + 1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    // start[i] is the display column where code point i begins. A combining mark has width 0, so
    // its start equals the next one's.
    start[i + 1] = start[i] + (masked_ ? 1 : static_cast<std::size_t>(charWidth(text_[i])));
  }
  const std::size_t cursorCol = start[cursor_];
  const std::size_t total = start.back();
  // Scroll so that the cursor cell is inside the window and the window is filled.
  if (cursorCol < scroll_) scroll_ = cursorCol;
  // The cursor cell must lie in [scroll_, scroll_ + avail). With avail 10 and cursorCol 15,
  // scroll_ becomes 6 and the cursor lands in the window's last column.
  if (cursorCol >= scroll_ + avail) scroll_ = cursorCol - avail + 1;
  // The extra 1 is the cursor cell after the last character. If text plus cursor fit, nothing
  // scrolls. Otherwise a window with blank space at its right is pulled back: with total 20, avail
  // 10 and scroll_ 15, the gap is 21 - 15 = 6 < 10, so scroll_ becomes 11.
  if (total + 1 <= avail) {
    scroll_ = 0;
  } else if (total + 1 - scroll_ < avail) {
    scroll_ = total + 1 - avail;
  }
  std::string shown;
  // A combining mark is kept only when its base character was printed whole. Masked text drops
  // marks, since their base shows as '*'.
  bool lastShown = false;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const std::size_t a = start[i], b = start[i + 1];
    if (a == b) {  // a combining mark goes with the character before it
      if (lastShown && !masked_) appendUtf8(shown, text_[i]);
      continue;
    }
    lastShown = false;
    // Characters wholly outside the window are skipped.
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
  // The placeholder is cut to avail - 1 columns, which leaves room for the cursor cell.
  if (text_.empty() && !placeholder_.empty()) {
    input += paint(kMutedStyle, fitColumns(placeholder_, avail - 1), view.color);
  } else {
    input += shown;
  }
  // The input row comes right after however many rows the wrapped title took.
  f.cursorRow = static_cast<int>(f.lines.size());
  // The 2 skips the "│ " prefix. The column is relative to the scrolled window.
  f.cursorColumn = static_cast<int>(2 + cursorCol - scroll_);
  f.showCursor = true;
  f.lines.push_back(std::move(input));
  if (!error_.empty()) {
    const std::string bar = paint(kMutedStyle, "│ ", view.color);
    // Error rows sit between the input and the help line.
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
      // The yes button is drawn on the left, so Left selects it.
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
      // Only one-byte characters are checked. ASCII capitals are folded to lower case first, so
      // the lists match through their lowercase letters. The yes list is checked first, so a
      // letter in both lists answers yes.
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
    // Without colour, brackets mark the chosen button, e.g. "[Yes]   No ".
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
  if (key.kind == KeyKind::Char && key.text.size() == 1 && key.text[0] >= '0' &&
      key.text[0] <= '9') {
    // With labels 1 to 5, typing "1" then "3" gives "13", which matches nothing. So "3" starts
    // over and moves the cursor to entry 3.
    typed_ += key.text;
    std::optional<std::size_t> at = numberedEntry(labels_, typed_);
    if (!at) {  // no entry goes on with these digits: the last one starts a new number
      typed_ = key.text;
      at = numberedEntry(labels_, typed_);
    }
    if (at) {
      cursor_ = *at;
    } else {
      // A digit that no label begins with leaves the cursor where it was.
      typed_.clear();
    }
    return FieldStep::Continue;
  }
  typed_.clear();
  // j and k move like Down and Up.
  const bool down = key.kind == KeyKind::Down || (key.kind == KeyKind::Char && key.text == "j");
  const bool up = key.kind == KeyKind::Up || (key.kind == KeyKind::Char && key.text == "k");
  if (down && cursor_ + 1 < labels_.size()) ++cursor_;
  if (up && cursor_ > 0) --cursor_;
  if (key.kind == KeyKind::Home) cursor_ = 0;
  if (key.kind == KeyKind::End && !labels_.empty()) cursor_ = labels_.size() - 1;
  // An empty list never submits, because there is no entry to report.
  return key.kind == KeyKind::Enter && !labels_.empty() ? FieldStep::Submit : FieldStep::Continue;
}

Frame SelectField::frame(const View& view, const KeyMap& keys) {
  Frame f;
  addTitle(f.lines, title_, view);
  // Keep the title and help rows, and at least one entry, on the screen.
  const std::size_t room = static_cast<std::size_t>(std::max(view.rows - 4, 1));
  const std::size_t shown = std::min(labels_.size(), room);
  if (cursor_ < top_) top_ = cursor_;
  // With 30 labels, 20 shown and the cursor on 25, top_ becomes 6 and entries 6 to 25 are drawn.
  if (cursor_ >= top_ + shown) top_ = cursor_ + 1 - shown;
  // This keeps the window from running past the last entry when the terminal grows taller.
  if (top_ + shown > labels_.size()) top_ = labels_.size() - shown;
  // The "│ " and "› " prefixes take four columns.
  const std::size_t avail = usable(view) - 4;
  for (std::size_t i = top_; i < top_ + shown; ++i) {
    std::string_view label = labels_[i];
    std::string text(fitColumns(label, avail));
    // If the label was cut, it is cut one column shorter and "…" fills that column.
    if (text.size() < label.size()) text = std::string(fitColumns(label, avail - 1)) + "…";
    const bool on = i == cursor_;
    f.lines.push_back(paint(kMutedStyle, "│ ", view.color) +
                      (on ? paint(kCursorStyle, "› " + text, view.color) : "  " + text));
  }
  // A copy is used so the help shows this list's own number range without changing the caller's
  // KeyMap. The hint is left out when no label is numbered.
  KeyBinding number = keys.number;
  number.helpKey = numbersHint(labels_);
  if (number.helpKey.empty()) {
    addHelp(f.lines, {&keys.move, &keys.submit, &keys.quit}, view);
  } else {
    addHelp(f.lines, {&keys.move, &number, &keys.submit, &keys.quit}, view);
  }
  return f;
}

}  // namespace platform
