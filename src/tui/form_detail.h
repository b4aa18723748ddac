// Pieces that the fields, their inline runner and the spinner share; not for callers.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "tui/form.h"
#include "tui/style.h"

namespace platform::detail {

inline constexpr Style kGlyphStyle{6};
inline constexpr Style kTitleStyle{-1, -1, true};
inline constexpr Style kMutedStyle{8};
inline constexpr Style kErrorStyle{1};
inline constexpr Style kCursorStyle{6};
inline constexpr Style kButtonStyle{0, 6};

inline std::string paint(const Style& style, std::string_view text, bool color) {
  if (!color || text.empty()) return std::string(text);
  return sgr(style) + std::string(text) + std::string(kReset);
}

inline bool isQuit(const Key& key, const KeyMap& keys) {
  return std::find(keys.quit.keys.begin(), keys.quit.keys.end(), key.kind) != keys.quit.keys.end();
}

}  // namespace platform::detail
