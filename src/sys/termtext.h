// Plain text out of what a program wrote to a terminal: escape sequences and control
// characters left out, carriage-return overwrites and backspaces applied, line by line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Turns terminal output, fed in chunks of any size, into plain lines; a sequence or a UTF-8
/// character split between chunks comes out whole.
class ControlFilter {
 public:
  /// The lines that chunk completed, each ending in '\n'.
  std::string feed(std::string_view chunk);
  /// The line begun but not yet ended (a prompt, say), without a '\n'.
  const std::string& pending() const { return line_; }

 private:
  enum class State { Text, Esc, Csi, String, StringEsc, Charset, Return };
  void text(char c);
  State state_ = State::Text;
  std::string line_;
};

/// All of text through a fresh ControlFilter, the unended last line included.
std::string plainTerminalText(std::string_view text);

}  // namespace platform
