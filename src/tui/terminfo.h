// What the terminal can do, as its terminfo entry tells.
#pragma once

namespace platform {

/// Whether a terminal of type term can move the cursor up and clear a line, which the drawn
/// forms and the spinner need. No type at all cannot; a type terminfo does not know is taken
/// to be one of the many that can, as before terminfo was asked.
bool termMovesCursor(const char* term);
/// termMovesCursor for TERM, looked up again only when TERM has changed.
bool terminalMovesCursor();

}  // namespace platform
