// UTF-8 text helpers: Unicode white space, code points, decimal integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// True for the code points of Unicode's White_Space property.
bool isUnicodeSpace(char32_t c);
/// The text without Unicode white space at either end; nothing inside is changed.
std::string_view trimView(std::string_view text);
/// Owning form of trimView.
std::string trim(std::string_view text);
/// Number of code points; an invalid byte counts as one.
std::size_t codePointCount(std::string_view text);
/// Decodes the code point at text[i], advancing i; an invalid byte yields nullopt and skips one
/// byte.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i);
/// Appends the UTF-8 encoding of c.
void appendUtf8(std::string& out, char32_t c);
/// An optional sign and one or more ASCII digits, the whole text, fitting a signed 64-bit integer.
std::optional<std::int64_t> parseInt64(std::string_view text);
/// True when text holds a C0 control character, DEL or a C1 control character (U+0080 to
/// U+009F, or a stray byte 0x80 to 0x9F that is no part of a UTF-8 character).
bool hasControlCharacter(std::string_view text);

/// True for the characters that reorder the text around them on a terminal: U+061C, U+200E,
/// U+200F, U+202A to U+202E and U+2066 to U+2069.
bool isBidiControl(char32_t c);
/// The text as it may be printed on a terminal: each control character (C0, DEL, C1), each
/// bidirectional control and each byte that is no part of a UTF-8 character written out as an
/// escape that shows it ("\x1b", "\u202e"); everything else as it is.
std::string visibleText(std::string_view text);

/// The end of a text that holds its last lines, and how many lines came before it.
struct LastLines {
  std::string_view text;
  std::size_t dropped = 0;
};
/// The last n lines of text (a line ends at '\n'; a final '\n' starts no new line).
LastLines lastLines(std::string_view text, std::size_t n);

}  // namespace platform
