// Placeholder until the terminal layer lands: plain lines, no prompts.
#include "ui.h"

#include <cstdio>
#include <cstdlib>

// render ignores its style argument and returns the text unchanged, so these style values have no
// effect on what this file prints.
const platform::Style warnStyle{3};
const platform::Style accentStyle{6};
const platform::Style successStyle{2};
const platform::Style errorStyle{1};
const platform::Style mutedStyle{8};
const platform::Style boldStyle{-1, -1, true};
const platform::Style titleStyle{0, 6};

std::string render(const platform::Style&, std::string_view text) { return std::string(text); }
// Prints glyph, separator and text, then a line feed; %.*s with explicit lengths is used because a
// string_view's data need not end in a NUL.
static void line(std::string_view glyph, std::string_view sep, std::string_view text) {
  std::printf("%.*s%.*s%.*s\n", int(glyph.size()), glyph.data(), int(sep.size()), sep.data(),
              int(text.size()), text.data());
}
// The comma operator runs both calls in order: intro prints the title, then an empty line, and
// outro does the reverse.
void intro(std::string_view t) { line("", "", t), line("", "", ""); }
void outro(std::string_view t) { line("", "", ""), line("", "", t); }
void logStep(std::string_view t) { line("◇", " ", t); }
void logInfo(std::string_view t) { line("●", " ", t); }
void logWarn(std::string_view t) { line("▲", " ", t); }
void logError(std::string_view t) { line("✖", " ", t); }
void logSuccess(std::string_view t) { line("✔", " ", t); }
void logMessage(std::string_view t) { line("│", " ", t); }
// These three lines use an empty separator, so the message follows the glyph directly.
void checkLine(std::string_view m) { line("✓", "", m); }
void crossLine(std::string_view m) { line("✗", "", m); }
void noticeLine(std::string_view m) { line("!", "", m); }
std::vector<std::string> boxLines(std::string_view, const std::vector<std::string>& l) { return l; }
void note(std::string_view t, const std::vector<std::string>& l) {
  line("", "", t);
  for (auto& s : l) line("", "", s);
}
void setQuitHandler(void (*)()) {}
// Returns the initial text as given, with no question, trimming or validation; askPassword always
// returns an empty string.
std::string askText(std::string_view, std::string_view, std::string_view i, Validator) {
  return std::string(i);
}
std::string askPassword(std::string_view, Validator) { return {}; }
bool confirm(std::string_view, bool p) { return p; }
// Takes the last option's value, so options must hold at least one entry.
std::string menuSelect(std::string_view, const std::vector<menuOption>& o) { return o.back().value; }
// The action runs on the calling thread with no spinner shown.
void withSpinner(std::string_view, const std::function<void()>& a) { a(); }
// These validators accept every entry, and decimalValue never yields a number.
std::optional<std::int64_t> decimalValue(std::string_view) { return std::nullopt; }
std::optional<std::string> validatePort(std::string_view) { return std::nullopt; }
std::optional<std::string> validateCount(std::string_view) { return std::nullopt; }
std::optional<std::string> validateUsername(std::string_view) { return std::nullopt; }
// An empty std::function stands for no rule.
Validator required(std::string) { return nullptr; }
Validator minLength(std::string, std::int64_t) { return nullptr; }
