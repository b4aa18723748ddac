// The answers file of the unattended install: the owner-only rule, reading and checking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/node.h"
#include "install/records.h"
#include "install/steps.h"

/// Everything the install wizard would ask, taken from an answers file.
struct InstallAnswers {
  std::string dir;
  serverDetails server;
  bool versionGiven = true;  // false: the file leaves server.version out
  std::vector<botInfo> bots;
  NodeChoice node = NodeChoice::Auto;
};

/// The answers, or one message per field that the wizard's validators reject, each starting
/// with the field's name ("bots[2].username: ..."; bots are counted from 1).
struct AnswersResult {
  InstallAnswers answers;
  std::vector<std::string> errors;
};

/// Reads the YAML text of an answers file (dir, server: {ip, port, version}, bots: [{username,
/// password, mode, home}], node: auto or system); a missing dir, server field or mode takes the
/// wizard's offer, a missing node is auto.
AnswersResult parseAnswers(std::string_view text, std::string_view defaultDirectory);

/// The content of an answers file, or why it is refused.
struct AnswersFile {
  std::string text;
  std::optional<std::string> error;
};
/// Reads path when it is a regular file of at most 64 KiB that neither its group nor others
/// may read or write (it holds passwords).
AnswersFile readAnswersFile(const std::string& path);
