// The tests' screen model over libvterm.
#include "screen_model.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>

#include "sys/text.h"
#include "tui/style.h"

// libvterm asks these two functions, defined in its own unicode.o, how wide a code point is and
// whether it joins the cell before it. Its table is older than the program's (utf8proc): it
// draws 🥳 (U+1F973) one column wide and many combining marks, such as U+1AB0, as letters of
// their own. The tests link the static archive, where these definitions take the place of that
// object file, so the model counts columns as the program does. The constructor checks that
// they are the ones in use.
extern "C" int vterm_unicode_width(uint32_t codepoint) {
  return platform::charWidth(static_cast<char32_t>(codepoint));
}
extern "C" int vterm_unicode_is_combining(uint32_t codepoint) {
  return platform::charWidth(static_cast<char32_t>(codepoint)) == 0;
}

ScreenModel::ScreenModel(int cols, int rows)
    : vt_(vterm_new(std::max(rows, 1), std::max(cols, 1))) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  static const bool ownWidths = [] {
    VTerm* probe = vterm_new(1, 8);
    vterm_set_utf8(probe, 1);
    vterm_screen_reset(vterm_obtain_screen(probe), 1);
    const auto column = [probe](std::string_view text) {
      vterm_input_write(probe, text.data(), text.size());
      VTermPos at{};
      vterm_state_get_cursorpos(vterm_obtain_state(probe), &at);
      return at.col;
    };
    const bool ok = column("\U0001F973") == 2 && column("\re\u1AB0") == 1;
    vterm_free(probe);
    return ok;
  }();
  if (!ownWidths) ADD_FAILURE() << "libvterm counts columns by its own table, not the program's";
}

ScreenModel::~ScreenModel() { vterm_free(vt_); }

void ScreenModel::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void ScreenModel::resize(int cols, int rows) {
  vterm_set_size(vt_, std::max(rows, 1), std::max(cols, 1));
}

std::vector<std::string> ScreenModel::rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      if (cell.chars[0] == 0) line += ' ';
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
        platform::appendUtf8(line, static_cast<char32_t>(cell.chars[k]));
      }
      c += std::max<int>(cell.width, 1) - 1;  // the right half of a wide character
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(std::move(line));
  }
  return out;
}

std::string ScreenModel::text() const {
  std::string out;
  for (const auto& row : rows()) out += row + "\n";
  out.erase(out.find_last_not_of('\n') + 1);
  return out;
}
