// UTF-8 text helpers: Unicode white space, code points, decimal integers.
#include "sys/text.h"

#include <algorithm>
#include <limits>

namespace platform {

// Returns true for the separate code points listed in the cases, and through the default range for
// U+2000 to U+200A; U+200B, for instance, falls just past that range and gives false.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Needs i < text.size(), since the lead byte is read unchecked. The lead byte gives the length,
// its payload bits and the smallest value that length may hold. For C3 A9: len 2, cp 0x03, then
// (0x03 << 6) | 0x29 = 0xE9, and i advances by 2. Every failure skips exactly one byte, so the
// caller resumes at the next byte.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up.
    ++i;
    return std::nullopt;
  }
  // A sequence cut off by the end of text counts as one invalid byte.
  if (i + len > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // C0 80, for example, builds cp 0, below min 0x80.
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

// The branch is picked by size: 0xE9 is below 0x800 and gives C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trimView(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto c = decodeUtf8(text, next);
    if (!c || !isUnicodeSpace(*c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes and never past begin.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t next = start;
    const auto c = decodeUtf8(text, next);
    // The decoded code point must end exactly at end; otherwise the tail is not valid UTF-8 and
    // trimming stops. For "a\xC2\xA0", start goes 2 then 1, U+00A0 ends at 3, so end becomes 1 and
    // "a" remains.
    if (!c || next != end || !isUnicodeSpace(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trimView(text)); }

std::size_t codePointCount(std::string_view text) {
  std::size_t n = 0;
  // decodeUtf8 always advances i, so each round counts one code point or one invalid byte.
  for (std::size_t i = 0; i < text.size(); ++n) decodeUtf8(text, i);
  return n;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text or a lone sign is not a number.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') return std::nullopt;
    const int digit = ch - '0';
    // Truncating division makes this exactly "value * 10 - digit < kMin". For
    // "-9223372036854775808", the last step has value -922337203685477580 and digit 8; the bound
    // is equal, not lower, so value reaches kMin.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" also reaches kMin but cannot be negated.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

LastLines lastLines(std::string_view text, std::size_t n) {
  // Ignoring a final '\n' keeps it from counting an empty last line.
  const std::size_t end = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t lines =
      text.empty()
          ? 0
          : static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n')) + 1;
  if (lines <= n) return {text, 0};
  if (n == 0) return {text.substr(text.size()), lines};
  // Each round steps back over one kept line; there is a line feed before the first of them.
  std::size_t start = end;
  // lines > n means at least n line feeds lie before end, so rfind finds one each time. For
  // "a\nb\nc\n" with n 2: start goes 5, 3, 1, giving "b\nc\n" with 1 line dropped.
  for (std::size_t kept = 0; kept < n; ++kept) start = text.rfind('\n', start - 1);
  return {text.substr(start + 1), lines - n};
}

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = decodeUtf8(text, i);
    // An invalid byte is judged by its raw value, so a stray 0x80 to 0x9F counts as C1.
    const char32_t code = c ? *c : char32_t(static_cast<unsigned char>(text[at]));
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    if (i == at) ++i;
  }
  return false;
}

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string visibleText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = decodeUtf8(text, i);
    if (i == at) ++i;
    if (c && *c >= 0x20 && (*c < 0x7F || *c > 0x9F) && !isBidiControl(*c)) {
      out.append(text.substr(at, i - at));
      continue;
    }
    // A byte that is not UTF-8, or a code point below U+0080: two digits; others: four.
    const char32_t code = c ? *c : char32_t(static_cast<unsigned char>(text[at]));
    const int digits = code < 0x80 || !c ? 2 : 4;
    out += digits == 2 ? "\\x" : "\\u";
    // The shift starts at 4 or 12 bits and emits one hex digit per step.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  }
  return out;
}

}  // namespace platform
