// The same one-field forms and the spinner in plain lines, for a terminal that cannot move the
// cursor: no escape sequence is written and nothing is erased.
#pragma once

#include <functional>
#include <string_view>

#include "tui/form.h"

namespace platform {

/// The title line, then "[initial] > " and the answer typed as a line (echoed as typed, not at
/// all when masked); an empty line keeps the initial text. A rejected entry's message goes on
/// a line of its own and the prompt comes again.
FormOutcome runLineForm(TextField& field, const KeyMap& keys);
/// The title line, then "<yes>/<no> [Y/n] > " with the preset's letter in capitals; a line of
/// one letter or a whole label answers, an empty one takes the preset.
FormOutcome runLineForm(ConfirmField& field, const KeyMap& keys);
/// The title line, one numbered line per entry, then "(1-n) > "; the entry's number answers.
FormOutcome runLineForm(SelectField& field, const KeyMap& keys);
/// The title as one line, then action (whose lines are not shown); true when a quit key was
/// pressed meanwhile.
bool runLineSpinner(std::string_view title, const std::function<void(const ProgressSink&)>& action,
                    const KeyMap& keys);

}  // namespace platform
