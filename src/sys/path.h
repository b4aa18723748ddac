// Lexical path handling in the POSIX manner: no file system access.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Shortest equivalent path: repeated separators, "." and resolvable ".." elements and a
/// trailing separator removed; "/.." is "/"; an empty result is ".".
std::string cleanPath(std::string_view path);
/// a and b joined with one separator, then cleaned; an empty side is left out.
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace platform
