// Scalars as the writer puts them on one line: the plain, single- or double-quoted form that
// reads back as the same text.
#include <cstddef>
#include <cstdio>
#include <utility>

#include "sys/text.h"
#include "yaml/detail.h"
#include "yaml/yaml.h"

namespace platform::yaml {
namespace detail {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace detail

namespace {

using detail::isDigit;
using detail::lower;

// ---------------------------------------------------------------------------------------------
// Scalars: which form reads back as the same text

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Code points written as themselves inside quotes and plain text; the others are escaped.
bool printable(char32_t c) {
  if (c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

/// True when every character is printable (tab allowed when tabOk); invalid UTF-8 is not.
bool detail::allPrintable(std::string_view text, bool tabOk, bool newlineOk) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\t' ? !tabOk : b == '\n' ? !newlineOk : (b < 0x20 || b == 0x7F)) return false;
      ++i;
      continue;
    }
    const std::optional<char32_t> c = decodeUtf8(text, i);
    if (!c || !printable(*c)) return false;
  }
  return true;
}

namespace {

using detail::allPrintable;

/// True when the text, written plain in block context, is read back as the same text.
bool plainSyntaxOk(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == ' ' || t.front() == '\t' || t.back() == ' ' || t.back() == '\t') return false;
  if (!allPrintable(t, false, false)) return false;
  const char c0 = t.front();
  if (std::string_view("-?:").find(c0) != std::string_view::npos) {
    if (t.size() < 2 || t[1] == ' ' || t[1] == '\t') return false;
  } else if (std::string_view(",[]{}#&*!|>'\"%@`").find(c0) != std::string_view::npos) {
    return false;
  }
  if (t.back() == ':') return false;
  if (t.find(": ") != std::string_view::npos || t.find(":\t") != std::string_view::npos) {
    return false;
  }
  if (t.find(" #") != std::string_view::npos || t.find("\t#") != std::string_view::npos) {
    return false;
  }
  if (t.substr(0, 3) == "---" || t.substr(0, 3) == "...") return false;
  return true;
}

/// True when neither a YAML 1.1 nor a 1.2 reader would take the plain text for another type.
bool readsAsText(std::string_view t) {
  static constexpr std::string_view kWords[] = {"y",     "n",     "yes",  "no", "on",   "off",
                                                "true",  "false", "null", "~",  ".inf", "-.inf",
                                                "+.inf", ".nan",  "<<",   "="};
  const std::string low = lowered(t);
  for (std::string_view w : kWords) {
    if (low == w) return false;
  }
  if (isDigit(t.front())) return false;
  if ((t.front() == '+' || t.front() == '-' || t.front() == '.') && t.size() > 1 &&
      (isDigit(t[1]) || t[1] == '.')) {
    return false;
  }
  return true;
}

// The escapes that have a name of their own inside double quotes.
constexpr std::pair<char, std::string_view> kNamedEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\0"}, {'\a', "\\a"}, {'\b', "\\b"},  {'\t', "\\t"},
    {'\n', "\\n"}, {'\v', "\\v"},  {'\f', "\\f"}, {'\r', "\\r"}, {'\x1B', "\\e"}};

// An ASCII byte inside double quotes: itself, its named escape, or "\x" and two hex digits for
// another control character.
void appendQuotedAscii(std::string& out, unsigned char b) {
  if (b >= 0x20 && b != 0x7F && b != '"' && b != '\\') {
    out += static_cast<char>(b);
    return;
  }
  for (const auto& [named, escape] : kNamedEscapes) {
    if (static_cast<unsigned char>(named) == b) {
      out += escape;
      return;
    }
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  out += buf;
}

// The escape of a code point beyond ASCII that is not written as itself.
void appendEscapedCodePoint(std::string& out, char32_t c) {
  if (c == 0x85) {
    out += "\\N";
  } else if (c == 0x2028) {
    out += "\\L";
  } else if (c == 0x2029) {
    out += "\\P";
  } else {
    char buf[16];
    if (c <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
    }
    out += buf;
  }
}

std::string doubleQuoted(std::string_view t) {
  std::string out = "\"";
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t from = i;
    const unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      appendQuotedAscii(out, b);
      ++i;
      continue;
    }
    const std::optional<char32_t> c = decodeUtf8(t, i);
    if (!c) {
      out += t[from];  // not UTF-8: the strict read-back reports it
    } else if (printable(*c)) {
      out.append(t.substr(from, i - from));
    } else {
      appendEscapedCodePoint(out, *c);
    }
  }
  out += '"';
  return out;
}

std::string singleQuoted(std::string_view t) {
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string detail::flowScalar(const Node& n) {
  const std::string& t = n.text;
  switch (n.style) {
    case ScalarStyle::Plain:
      if (t.empty()) return {};
      return plainSyntaxOk(t) ? t : doubleQuoted(t);
    case ScalarStyle::Any:
      return plainSyntaxOk(t) && readsAsText(t) ? t : doubleQuoted(t);
    case ScalarStyle::SingleQuoted:
      return allPrintable(t, true, false) ? singleQuoted(t) : doubleQuoted(t);
    default:
      return doubleQuoted(t);
  }
}

}  // namespace platform::yaml
