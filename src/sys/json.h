// Compact JSON text built member by member, for machine-readable output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

/// text as a JSON string: quotes, backslashes and control characters escaped, each byte that
/// is not part of valid UTF-8 written as U+FFFD.
std::string quote(std::string_view text);

/// One JSON object, members in the order they are added, no white space.
class Object {
 public:
  Object& text(std::string_view key, std::string_view value);
  Object& number(std::string_view key, std::int64_t value);
  Object& boolean(std::string_view key, bool value);
  Object& null(std::string_view key);
  /// A value that is already JSON text (a nested object or array).
  Object& raw(std::string_view key, std::string_view json);
  /// The object's text, braces included.
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void key(std::string_view name);
  std::string body_;
};

/// One JSON array of values that are already JSON text.
class Array {
 public:
  Array& raw(std::string_view json);
  std::string str() const { return "[" + body_ + "]"; }

 private:
  std::string body_;
};

}  // namespace platform::json
