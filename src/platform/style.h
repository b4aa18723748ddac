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
};

}  // namespace platform
