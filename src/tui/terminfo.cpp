// What the terminal can do, as its terminfo entry tells. libtinfo is used only to read the
// entry; everything drawn is written by the form code itself.
#include "tui/terminfo.h"

#include <cstdlib>
#include <optional>
#include <string>

// Last: these define macros named after every capability (lines, columns, ...).
#include <curses.h>
#include <term.h>

namespace platform {
namespace {

bool hasString(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

}  // namespace

bool termMovesCursor(const char* term) {
  if (term == nullptr || *term == '\0') return false;
  int status = 0;
  // -1: no output descriptor; only the entry is wanted. status keeps libtinfo quiet.
  if (setupterm(term, -1, &status) != OK) return true;
  const bool moves = (hasString("cuu1") || hasString("cuu")) && hasString("el");
  del_curterm(cur_term);
  return moves;
}

bool terminalMovesCursor() {
  // Forms and spinners run on one flow of control only.
  static std::optional<std::string> lastTerm;
  static bool lastAnswer = true;
  static bool known = false;
  const char* term = std::getenv("TERM");
  const std::optional<std::string> now = term ? std::optional<std::string>(term) : std::nullopt;
  if (!known || now != lastTerm) {
    lastAnswer = termMovesCursor(term);
    lastTerm = now;
    known = true;
  }
  return lastAnswer;
}

}  // namespace platform
