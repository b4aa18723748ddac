// Terminal text styling: SGR pieces, colour detection, display width, the rounded box.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Attributes of a piece of text; colours are 16-colour palette numbers, -1 for none.
struct Style {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  int border = -1;  ///< colour of a rounded border; -1: no border
  int padding = 0;  ///< blank columns inside the border, left and right
};

/// The reset sequence that ends every styled piece.
inline constexpr std::string_view kReset = "\x1b[0m";

/// Whether styled output to stdout carries escape sequences; decided once from the environment.
bool colorEnabled();
/// Forces the decision of colorEnabled (tests, or a caller that knows better).
void setColorEnabled(bool on);
/// Whether forms drawn on the controlling terminal may use colour (TERM, NO_COLOR).
bool terminalColorEnabled();

/// The SGR sequence of the style's colours and bold; empty for a style without attributes.
std::string sgr(const Style& style);
/// text in style: every line wrapped in SGR ... reset on its own when color is true, shorter
/// lines filled with plain spaces to the widest line; lines are kept apart by '\n'.
std::string styled(const Style& style, std::string_view text, bool color);

/// Terminal columns of text: escape sequences count zero, combining marks zero, wide 2.
std::size_t displayWidth(std::string_view text);
/// Columns of one code point as the terminal shows it (0, 1 or 2).
int charWidth(char32_t c);
/// The lines of text split at '\n' (an empty text is one empty line).
std::vector<std::string> splitLines(std::string_view text);
/// The longest prefix of plain text (no escapes) that fits in columns.
std::string_view fitColumns(std::string_view text, std::size_t columns);
/// Plain text broken into rows of at most columns (at least 1) each, by columns not words.
std::vector<std::string> wrapColumns(std::string_view text, std::size_t columns);

/// Rows of a rounded box around lines (each may hold styled pieces), border in
/// style.border's colour, style.padding blank columns inside on each side.
std::vector<std::string> boxRows(const Style& style, const std::vector<std::string>& lines,
                                 bool color);

}  // namespace platform
