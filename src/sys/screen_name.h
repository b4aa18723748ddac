// What GNU screen accepts as a session name that it then addresses exactly.
#pragma once

#include <string_view>

/// A name screen addresses exactly: not empty, without '.', '/', ':', white space or control
/// characters.
bool isValidSessionName(std::string_view name);
