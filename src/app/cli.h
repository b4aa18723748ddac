// The command line: which command runs with which options, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the program was asked to do; Menu is the interactive program of no arguments.
enum class Command {
  Menu,
  Help,
  Version,
  Status,
  Start,
  Stop,
  Restart,
  Logs,
  Install,
  Accounts,
  Server,
  Update,
  Watch,
  Ping
};

/// A command and its options, defaults filled in where they do not depend on the machine.
struct CommandLine {
  Command command = Command::Menu;
  std::string dir;      // empty: defaultDir
  std::string session;  // the screen session's name
  bool json = false;
  std::int64_t lines = 40;
  std::string answers;                // the answers file of install
  std::vector<std::string> operands;  // accounts: the change and the user name it is about;
                                      // ping: HOST[:PORT], none for the install's server
  std::optional<std::string> username, mode, home;  // accounts
  std::optional<std::string> ip, port, version;     // server
  bool passwordStdin = false;
  bool restart = false;
  bool check = false;   // update
  bool follow = false;  // logs -f
  std::string onEvent;  // watch --on-event
  std::int64_t stallMinutes = 10;
};

/// The command line understood, or error: the one line that names what was not understood.
struct ParsedArgs {
  CommandLine line;
  std::string error;
};

/// Reads the arguments after the program's name; options also as --opt=value, -n also as -nN.
ParsedArgs parseArgs(const std::vector<std::string>& args);
/// The text of --help, ending in a line feed.
std::string usageText();
/// The line printed after a command-line error.
inline constexpr std::string_view kUsageHint = "Kullanım için: tavlon --help";
