// Styles, status lines, boxes, prompts and input rules of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/form.h"
#include "tui/style.h"

/// One entry of a choice list: value is returned, label is shown.
struct menuOption {
  std::string value;
  std::string label;
};

/// Empty when the entry is accepted, else the Turkish message to show at the field.
using Validator = std::function<std::optional<std::string>(std::string_view)>;

extern const platform::Style warnStyle;     ///< yellow
extern const platform::Style accentStyle;   ///< cyan
extern const platform::Style successStyle;  ///< green
extern const platform::Style errorStyle;    ///< red
extern const platform::Style mutedStyle;    ///< bright black
extern const platform::Style boldStyle;     ///< bold, no colour
extern const platform::Style titleStyle;    ///< black on cyan
extern const platform::Style boxStyle;      ///< rounded border in bright black, 2 columns inside

/// text in style, as SGR + text + ESC[0m when stdout takes colour; plain otherwise.
std::string render(const platform::Style& style, std::string_view text);

/// Title on a cyan background, then one empty line.
void intro(std::string_view title);
/// One empty line, then text in green.
void outro(std::string_view text);
void logStep(std::string_view text);     ///< "◇ " + bold text
void logInfo(std::string_view text);     ///< "● " + text
void logWarn(std::string_view text);     ///< "▲ " + text
void logError(std::string_view text);    ///< "✖ " + text
void logSuccess(std::string_view text);  ///< "✔ " + text
void logMessage(std::string_view text);  ///< "│ " + text
/// A program's output as an error line: its last 30 lines, after the muted line
/// "… (ilk N satır gösterilmiyor)" when there were more.
void logCommandError(std::string_view output);
/// "✓" directly followed by message, which starts with its own space.
void checkLine(std::string_view message);
/// "✗" directly followed by message.
void crossLine(std::string_view message);
/// "!" directly followed by message.
void noticeLine(std::string_view message);
/// Rounded box holding the bold title, an empty row and the lines.
void note(std::string_view title, const std::vector<std::string>& lines);
/// Rows of the box that note prints, without the final line feed.
std::vector<std::string> boxLines(std::string_view title, const std::vector<std::string>& lines);

/// The form key map with ctrl+c and esc as quit, shown as "esc çıkış".
platform::KeyMap appKeyMap();
/// Replaces what a quit key at any question does (by default: exit status 0).
void setQuitHandler(void (*handler)());
/// What a quit key at a spinner does to the programs its action runs: stop returns true when
/// they all end at once, false when one must finish first. Unset, nothing is stopped.
void setSpinnerStop(bool (*stop)());
/// For a run that takes SIGINT itself (platform::Interrupts): while on, a quit key at a spinner
/// sends the program SIGINT and adds notice to the spinner's title, and the spinner goes on
/// until its action has returned, as without the key; neither setSpinnerStop's function nor
/// the quit handler is called.
void quitSpinnersBySignal(bool on, std::string notice = {});
/// For the commands: from now on a question ends the program with an error line and exit
/// status 1 instead of being asked, and withSpinner shows a spinner only when showSpinner is set.
void setUnattended(bool showSpinner);
/// For a command that asks on a terminal: questions are asked again after setUnattended.
void allowQuestions();

/// One-line text question; returns the accepted entry without white space at either end.
std::string askText(std::string_view title, std::string_view placeholder, std::string_view initial,
                    Validator validator = nullptr);
/// As askText, echoed as one '*' per character, opening empty.
std::string askPassword(std::string_view title, Validator validator = nullptr);
/// "Evet" / "Hayır" question; preset is the answer selected when it opens.
bool confirm(std::string_view title, bool preset);
/// Choice list with the cursor on the first entry; returns the chosen value.
std::string menuSelect(std::string_view title, const std::vector<menuOption>& options);
/// Runs action on another thread while a spinner turns; returns after action has returned.
void withSpinner(std::string_view title, const std::function<void()>& action);
/// As withSpinner, showing under the title the latest line that action hands to its sink (the
/// line callback of the programs it runs), and the time taken once it is 5 s or more. A quit
/// key ends the programs it runs at once and leaves when it has returned; a package install
/// is left to finish, and the title says so.
void withSpinner(std::string_view title,
                 const std::function<void(const platform::ProgressSink& sink)>& action);

/// A whole text of 3 to 16 ASCII letters, digits or underscores.
struct UsernamePattern {
  bool matches(std::string_view text) const;
};
/// The user name rule, ^[A-Za-z0-9_]{3,16}$.
extern const UsernamePattern usernameRe;

/// The decimal reading of the trimmed entry.
std::optional<std::int64_t> decimalValue(std::string_view entry);
std::optional<std::string> validatePort(std::string_view entry);
std::optional<std::string> validateCount(std::string_view entry);
std::optional<std::string> validateUsername(std::string_view entry);
/// A screen session name that screen addresses exactly (see isValidSessionName).
std::optional<std::string> validateSessionName(std::string_view entry);
/// An install folder: not blank ("Dizin boş olamaz."), and free of control characters, which
/// would reach the shell of the bot's session as editing keys.
std::optional<std::string> validateInstallDir(std::string_view entry);
/// Rejects a blank entry with "<name> boş olamaz.", and one holding a control character, which
/// a question's line cannot hold, with "<name> kontrol karakteri (sekme, satır sonu, ESC gibi)
/// içeremez.".
Validator required(std::string name);
/// Rejects an entry holding a control character as required does; a blank one passes.
Validator oneLine(std::string name);
/// Rejects fewer than n code points with "<name> en az <n> karakter olmalı.".
Validator minLength(std::string name, std::int64_t n);
