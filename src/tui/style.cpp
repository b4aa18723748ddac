// Terminal text styling: SGR pieces, colour detection, display width, the rounded box.
#include "tui/style.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sys/text.h"

namespace platform {
namespace {

// setColorEnabled writes this same cached value, so a forced choice made before the first
// colorEnabled call means the environment is never consulted.
int& colorSetting() {
  // -1: not decided yet; the environment is looked at on first use only.
  static int setting = -1;
  return setting;
}

// Unset, empty or "dumb" TERM means no colour; otherwise NO_COLOR turns colour off as soon as it
// is set, whatever its value, even empty.
bool termTakesColor() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  return std::getenv("NO_COLOR") == nullptr;
}

// out starts as ESC '[', two bytes, so a ';' goes only before the second and later codes: bold
// with fg 2 builds "\x1b[1;32".
void appendCode(std::string& out, int code) {
  if (out.size() > 2) out += ';';
  out += std::to_string(code);
}

// Length of the escape sequence starting at text[i] (text[i] is ESC).
std::size_t escapeLength(std::string_view text, std::size_t i) {
  // A CSI ends at its first byte in 0x40..0x7e ("\x1b[31m" gives 5), an OSC at BEL or ESC '\'; an
  // unterminated one takes the rest of the text, a trailing lone ESC counts 1, and any other ESC
  // takes itself plus one byte.
  std::size_t j = i + 1;
  if (j >= text.size()) return 1;
  if (text[j] == '[') {
    for (++j; j < text.size(); ++j) {
      const unsigned char c = static_cast<unsigned char>(text[j]);
      if (c >= 0x40 && c <= 0x7e) return j + 1 - i;
    }
    return text.size() - i;
  }
  if (text[j] == ']') {
    for (++j; j < text.size(); ++j) {
      if (text[j] == '\a') return j + 1 - i;
      if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j + 2 - i;
    }
    return text.size() - i;
  }
  return 2;
}

}  // namespace

bool colorEnabled() {
  int& setting = colorSetting();
  // Colour needs both stdout being a terminal and TERM/NO_COLOR allowing it; the result is cached
  // in colorSetting.
  if (setting < 0) setting = (isatty(STDOUT_FILENO) == 1 && termTakesColor()) ? 1 : 0;
  return setting == 1;
}

void setColorEnabled(bool on) { colorSetting() = on ? 1 : 0; }

// This looks only at TERM and NO_COLOR, not at stdout; it is fixed on first call, and
// setColorEnabled has no effect on it.
bool terminalColorEnabled() {
  static const bool on = termTakesColor();
  return on;
}

std::string sgr(const Style& style) {
  std::string out = "\x1b[";
  if (style.bold) appendCode(out, 1);
  // Palette numbers 8..15 map to the bright codes (fg 9 gives 91, bg 12 gives 104); numbers
  // outside 0..15 add nothing.
  if (style.fg >= 0 && style.fg < 8) appendCode(out, 30 + style.fg);
  if (style.fg >= 8 && style.fg < 16) appendCode(out, 90 + style.fg - 8);
  if (style.bg >= 0 && style.bg < 8) appendCode(out, 40 + style.bg);
  if (style.bg >= 8 && style.bg < 16) appendCode(out, 100 + style.bg - 8);
  // Nothing was appended after the prefix, so an empty string is returned instead of a bare SGR
  // sequence.
  if (out.size() == 2) return {};
  out += 'm';
  return out;
}

std::string styled(const Style& style, std::string_view text, bool color) {
  const std::vector<std::string> lines = splitLines(text);
  std::size_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, displayWidth(line));
  const std::string open = color ? sgr(style) : std::string();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!open.empty()) {
      out += open;
      out += lines[i];
      out += kReset;
    } else {
      out += lines[i];
    }
    // The filler goes after the reset so it stays unstyled, and displayWidth skips escapes, so
    // styled lines pad correctly.
    out.append(widest - displayWidth(lines[i]), ' ');
  }
  return out;
}

int charWidth(char32_t c) {
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  // Negative widths from utf8proc are clamped to 0.
  return w < 0 ? 0 : w;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      i += escapeLength(text, i);
      continue;
    }
    const auto c = decodeUtf8(text, i);
    // Input that fails to decode counts one column.
    width += c ? static_cast<std::size_t>(charWidth(*c)) : 1;
  }
  return width;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    // A trailing '\n' yields a final empty line: "a\n" gives {"a", ""}.
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string_view fitColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const auto c = decodeUtf8(text, next);
    const std::size_t w = c ? static_cast<std::size_t>(charWidth(*c)) : 1;
    // It stops at the first character that overflows, so a wide one is dropped whole: "ab漢" in 3
    // columns gives "ab".
    if (used + w > columns) break;
    used += w;
    i = next;
  }
  return text.substr(0, i);
}

std::vector<std::string> wrapColumns(std::string_view text, std::size_t columns) {
  // Zero columns is treated as 1.
  if (columns == 0) columns = 1;
  std::vector<std::string> rows(1);
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto c = decodeUtf8(text, i);
    const std::size_t w = c ? static_cast<std::size_t>(charWidth(*c)) : 1;
    // A character too wide for any row still gets a row of its own.
    if (used + w > columns && used > 0) {
      rows.emplace_back();
      used = 0;
    }
    // Zero-width characters stay on the current row even when it is full; "ab漢" in 2 columns gives
    // rows "ab" and "漢".
    rows.back().append(text.substr(start, i - start));
    used += w;
  }
  return rows;
}

std::vector<std::string> boxRows(const Style& style, const std::vector<std::string>& lines,
                                 bool color) {
  std::size_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, displayWidth(line));
  const Style borderStyle{style.border};
  // borderStyle carries the border colour as its foreground; it is painted only when color is on
  // and style.border is not -1.
  const auto border = [&](std::string_view piece) {
    return color && style.border >= 0 ? sgr(borderStyle) + std::string(piece) + std::string(kReset)
                                      : std::string(piece);
  };
  // Negative padding counts as 0; widest 5 with padding 1 makes a rule of 7 dashes.
  const std::size_t inner = widest + 2 * static_cast<std::size_t>(std::max(style.padding, 0));
  std::string rule;
  for (std::size_t i = 0; i < inner; ++i) rule += "─";
  const std::string pad(static_cast<std::size_t>(std::max(style.padding, 0)), ' ');
  std::vector<std::string> rows;
  rows.reserve(lines.size() + 2);
  rows.push_back(border("╭" + rule + "╮"));
  for (const auto& line : lines) {
    std::string row = border("│");
    row += pad;
    row += line;
    // Shorter lines get plain spaces before the right pad so every right border lines up.
    row.append(widest - displayWidth(line), ' ');
    row += pad;
    row += border("│");
    rows.push_back(std::move(row));
  }
  rows.push_back(border("╰" + rule + "╯"));
  return rows;
}

}  // namespace platform
