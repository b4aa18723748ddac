// The update command: the newest commit of the bot's branch fetched into a folder beside the
// install, what is the operator's carried over, and the two folders exchanged in one step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"

/// The paths of a NUL-separated listing (git's -z output), empty ones left out.
std::vector<std::string> nulSeparated(std::string_view listing);
/// The untracked files of a listing that an update carries over: relative paths without "..",
/// leaving out what npm makes again (node_modules, package-lock.json, npm-shrinkwrap.json).
std::vector<std::string> carriedPaths(const std::vector<std::string>& untracked);
/// The keys a template has and a bilgiler.yml lacks, as dotted paths through mappings
/// ("settings.delay"), in the template's order; bot, server and bots are the install's own.
/// Empty when either text cannot be read. Control characters are written out (visibleText).
std::vector<std::string> newTemplateKeys(std::string_view templateText,
                                         std::string_view configText);
/// The commit that `git ls-remote` prints for ref; empty when it prints none.
std::string remoteCommit(std::string_view lsRemote, std::string_view ref);
/// A commit as the messages show it: its first 7 characters.
std::string shortCommit(std::string_view commit);
/// The lines that say what changed: at most ten "<commit> <subject>" lines of `git log
/// --format="%h %s"`, then how many more there are when total is larger; the upstream's subjects
/// with control characters written out (visibleText).
std::vector<std::string> changeLines(std::string_view log, std::size_t total);
/// Names in a list for one line: the first few joined with ", ", then how many more; control
/// characters written out (visibleText).
std::string nameList(const std::vector<std::string>& names, std::size_t shown);

/// tavlon update [--check]; its exit status (update --check: 0 current, 10 a newer one, 1
/// cannot tell).
int updateCommand(const CommandLine& line);
