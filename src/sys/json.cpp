// Compact JSON text built member by member, for machine-readable output.
#include "sys/json.h"

#include "sys/text.h"

namespace platform::json {

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decodeUtf8(text, i);
    if (!c) {
      out += "\\ufffd";
      continue;
    }
    switch (*c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (*c < 0x20 || *c == 0x7f) {
          out += "\\u00";
          out += kHex[*c >> 4];
          out += kHex[*c & 0xf];
        } else {
          // Every other code point is encoded again, so valid multi-byte text comes out as it went
          // in.
          appendUtf8(out, *c);
        }
    }
  }
  out += '"';
  return out;
}

// A comma goes only before the second and later members, because an empty body_ means nothing has
// been added yet. For example, text("a","x") then number("b",2) gives {"a":"x","b":2}.
void Object::key(std::string_view name) {
  if (!body_.empty()) body_ += ',';
  body_ += quote(name);
  body_ += ':';
}

Object& Object::text(std::string_view key, std::string_view value) {
  return raw(key, quote(value));
}

Object& Object::number(std::string_view key, std::int64_t value) {
  return raw(key, std::to_string(value));
}

Object& Object::boolean(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

Object& Object::null(std::string_view key) { return raw(key, "null"); }

// Every typed setter ends here. json is appended as it stands and is not checked.
Object& Object::raw(std::string_view name, std::string_view json) {
  key(name);
  body_ += json;
  return *this;
}

Array& Array::raw(std::string_view json) {
  if (!body_.empty()) body_ += ',';
  body_ += json;
  return *this;
}

}  // namespace platform::json
