// Compact JSON text built member by member, for machine-readable output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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
  /// The value when there is one, else null.
  template <class T>
  Object& maybe(std::string_view key, const std::optional<T>& value) {
    if (!value) return null(key);
    if constexpr (std::is_same_v<T, bool>) {
      return boolean(key, *value);
    } else if constexpr (std::is_integral_v<T>) {
      return number(key, static_cast<std::int64_t>(*value));
    } else {
      return text(key, *value);
    }
  }
  /// value as a string, or null when it is empty.
  Object& textOrNull(std::string_view key, std::string_view value) {
    return value.empty() ? null(key) : text(key, value);
  }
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
