// The bot's own Node.js: when the machine's node does not meet what the bot needs, a private
// runtime from npm's registry, kept per version under the user's data folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/noderange.h"
#include "tui/form.h"

/// How the install settles the bot's Node.js: ask the operator, install a private runtime when
/// the machine's node falls short (answers' node: auto), or keep the system's (node: system).
enum class NodeChoice { Ask, Auto, System };

/// A private runtime in place, or why it is not.
struct runtimeInstall {
  std::string dir;  ///< <root>/<version>, holding bin/node
  bool reused = false;
  std::optional<std::string> error;
};
/// Installs node-linux-<arch>@<version> from npm's registry (its integrity checked by npm, its
/// scripts not run) into a scratch folder beside root/<version>, and renames it into place once
/// its bin/node answers --version with that version; one already in place that answers so is
/// reused. A failure leaves nothing behind.
runtimeInstall installNodeRuntime(const SemVer& version, std::string_view arch,
                                  const std::string& root, const platform::ProgressSink& sink);

/// Finds what the bot in dir needs and, when the machine's node does not meet it, offers (or,
/// unasked, installs by choice) a private runtime; keeps the outcome with the bot so that
/// npm install and every start use it. machine is uname's (see nodeArch). Prints a warning
/// and keeps the system's node when the need cannot be known or no release meets it; never
/// fails the install.
void settleBotNode(const std::string& dir, NodeChoice choice, std::string_view machine);
