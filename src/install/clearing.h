// Clearing the install folder before the bot is cloned into it: every check and the removal go
// through descriptors held from one walk of its path, so the tree removed is the tree judged.
#pragma once

#include <optional>
#include <string>

#include "install/steps.h"
#include "sys/heldpath.h"

/// What the clearing held and kept, for the clone that follows.
struct clearedDir {
  platform::HeldPath held;          ///< the walk of the install folder's real path
  std::optional<std::string> kept;  ///< the earlier bilgiler.yml, to put back as bilgiler.yml.bak
};

/// Clears what stands at path (absolute and cleaned), asking first where policy allows and the
/// folder is not an earlier install. The links in the folders above it are resolved once, and
/// the real path is named when it differs; from then on no link is followed. nullopt, after the
/// clearing's cross line and its reason, when nothing may be or could be cleared.
std::optional<clearedDir> clearInstallDir(const std::string& path, const std::string& cwd,
                                          ClearPolicy policy);

/// The refusal to clear the top-level folder where.
std::string topLevelRefusal(const std::string& where);
