// Records shared between the install steps, the wizard and the configuration writer.
#pragma once

#include <string>

/// One bot account as the operator entered it, white space around each field removed.
struct botInfo {
  std::string username;
  std::string password;  // in the clear: the bot logs in with it
  std::string mode;
  std::string home;  // may be empty
};
