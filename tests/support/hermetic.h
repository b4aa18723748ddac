// Every test process's own surroundings, made by the test main before any test runs: a HOME, a
// SCREENDIR, the XDG folders and a lock folder of its own, so that no test can list, signal or
// lock what it did not make; at the end whatever screen sessions it left are ended.
#pragma once

#include <string>

namespace testenv {

/// The folder that holds this process's HOME, SCREENDIR, XDG folders and lock folder.
const std::string& processRoot();
/// The screen folder the caller of the test binary would have used: its SCREENDIR, else
/// screen's own default for the user.
const std::string& callerScreenDir();

}  // namespace testenv
