// The accounts and server commands: bilgiler.yml's bots and server sections shown and changed
// without the install wizard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "install/records.h"

/// The rows of the accounts table: number, user name, game mode and home, never a password.
std::vector<std::string> accountRows(const std::vector<botInfo>& bots);
/// The password read from standard input: its text trimmed, or the message of why it is refused.
struct StdinPassword {
  std::string password;
  std::optional<std::string> error;
};
StdinPassword passwordFromInput(std::string_view input);

/// tavlon accounts [add|remove|passwd|set ...]; its exit status.
int accountsCommand(const CommandLine& line);
/// tavlon server [--ip A] [--port P] [--version V]; its exit status.
int serverCommand(const CommandLine& line);
