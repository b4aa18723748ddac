// One-field forms drawn inline below the printed lines, and the spinner: state, keys, frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/keys.h"
#include "tui/terminal.h"

namespace platform {

/// Empty when the entry is accepted, else the message shown under the field.
using FieldValidator = std::function<std::optional<std::string>(std::string_view)>;

/// Keys of one action and the hint the help line shows for it.
struct KeyBinding {
  std::vector<KeyKind> keys;
  std::string helpKey;
  std::string helpText;
};

/// The keys fields answer to, and the help line's entries.
struct KeyMap {
  KeyBinding quit{{KeyKind::CtrlC}, "ctrl+c", "quit"};
  KeyBinding submit{{KeyKind::Enter}, "enter", "submit"};
  KeyBinding move{{KeyKind::Up, KeyKind::Down}, "↑/↓", "move"};  ///< choice lists
  /// Choice lists: a digit moves the cursor to the entry whose label begins with that number.
  /// The list shows the numbers its labels carry as the key ("1-3"), not helpKey.
  KeyBinding number{{}, "0-9", "go to number"};
  KeyBinding toggle{{KeyKind::Left, KeyKind::Right}, "←/→", "toggle"};  ///< yes/no
};

/// The keys and help texts a form gets when the caller names none.
KeyMap defaultKeyMap();

/// What a key did to a field.
enum class FieldStep { Continue, Submit };

/// How a field is drawn: columns and rows of the terminal, and whether colour is used.
struct View {
  int columns = 80;
  int rows = 24;
  bool color = false;
};

/// The rows of a drawn field (none wider than columns - 1) and where the cursor goes.
struct Frame {
  std::vector<std::string> lines;
  int cursorRow = 0;
  int cursorColumn = 0;
  bool showCursor = false;
};

/// A one-line text entry, optionally echoed as one '*' per code point.
class TextField {
 public:
  TextField(std::string title, std::string placeholder, std::string_view initial, bool masked,
            FieldValidator validator);
  /// Edits for one key; Enter runs the validator and submits only an accepted entry.
  FieldStep onKey(const Key& key);
  Frame frame(const View& view, const KeyMap& keys);
  /// The entry as typed.
  std::string value() const;
  /// The message of the last rejected submit; empty after an accepted one.
  const std::string& error() const { return error_; }
  std::size_t cursor() const { return cursor_; }
  const std::string& title() const { return title_; }
  bool masked() const { return masked_; }

 private:
  std::string title_;
  std::string placeholder_;
  std::u32string text_;
  std::size_t cursor_ = 0;  // in code points
  std::size_t scroll_ = 0;  // first column shown
  bool masked_;
  FieldValidator validator_;
  std::string error_;
};

/// Two buttons; ←/→ and tab move, Enter submits, the letters answer at once.
class ConfirmField {
 public:
  ConfirmField(std::string title, std::string yesLabel, std::string noLabel, bool preset,
               std::string yesLetters, std::string noLetters);
  FieldStep onKey(const Key& key);
  Frame frame(const View& view, const KeyMap& keys) const;
  bool value() const { return value_; }
  const std::string& title() const { return title_; }
  const std::string& yesLabel() const { return yes_; }
  const std::string& noLabel() const { return no_; }
  /// The letters that answer at once; the first of each stands for its button.
  const std::string& yesLetters() const { return yesLetters_; }
  const std::string& noLetters() const { return noLetters_; }

 private:
  std::string title_, yes_, no_, yesLetters_, noLetters_;
  bool value_;
};

/// A single-choice list whose cursor starts on the first entry. Digits typed one after another
/// move it to the entry whose label begins with that number ("3. Exit", "4242.session"), or
/// else to the first whose number begins with those digits; any other key starts a new number.
class SelectField {
 public:
  SelectField(std::string title, std::vector<std::string> labels);
  FieldStep onKey(const Key& key);
  Frame frame(const View& view, const KeyMap& keys);
  /// Index of the entry under the cursor.
  std::size_t selected() const { return cursor_; }
  const std::string& title() const { return title_; }
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  std::string title_;
  std::vector<std::string> labels_;
  std::size_t cursor_ = 0;
  std::size_t top_ = 0;  // first entry shown when the list is taller than the terminal
  std::string typed_;    // the digits typed since the last other key
};

/// Spinner frames, one every kSpinnerIntervalMs.
inline constexpr std::string_view kSpinnerFrames[] = {"⣾ ", "⣽ ", "⣻ ", "⢿ ",
                                                      "⡿ ", "⣟ ", "⣯ ", "⣷ "};
inline constexpr int kSpinnerIntervalMs = 100;
/// From this many seconds on, the spinner's title shows how long it has been turning.
inline constexpr int kElapsedAfterSeconds = 5;
/// The spinner's row: frame n (mod 8) and the title, cut to columns - 1.
std::string spinnerLine(std::size_t n, std::string_view title, int columns, bool color);
/// " (m:ss)" once kElapsedAfterSeconds have passed; empty before.
std::string elapsedSuffix(std::chrono::seconds elapsed);
/// The row under the spinner: two blanks and the line muted, without escape sequences and
/// control characters, cut to columns - 1; empty when nothing printable is left.
std::string progressRow(std::string_view line, int columns, bool color);

/// Where an action under a spinner hands over the latest line of its work, from any thread.
using ProgressSink = std::function<void(std::string_view line)>;
/// Called on the spinner's thread at the first quit key; its text (may be empty) is added to
/// the title.
using SpinnerQuit = std::function<std::string()>;

/// How a form ended.
struct FormOutcome {
  enum class Status { Answered, Quit, Failed } status = Status::Failed;
  TerminalError error;  ///< for Failed
};

/// Runs the field on the controlling terminal until it is answered or quit, then erases it.
FormOutcome runForm(TextField& field, const KeyMap& keys);
FormOutcome runForm(ConfirmField& field, const KeyMap& keys);
FormOutcome runForm(SelectField& field, const KeyMap& keys);

/// Runs action on another thread while a spinner turns on the controlling terminal (or just
/// runs it when there is none), showing under the title the latest line the action hands to
/// its sink; returns after action has. True when a quit key was pressed.
bool runSpinner(std::string_view title, const std::function<void(const ProgressSink&)>& action,
                const KeyMap& keys, const SpinnerQuit& onQuit = {});

}  // namespace platform
