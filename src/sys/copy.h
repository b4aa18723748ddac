// Copies of files, links and folders into a held folder that never follow a link where they
// land: whatever stands in the way there is removed first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sys/tree.h"

namespace platform {

/// What placeCopy did.
struct Placed {
  /// The paths below the folder (relative, in the order met) that were removed to make way.
  std::vector<std::string> replaced;
  /// Where it stopped, when it did.
  std::optional<TreeFault> fault;
};

/// Copies the entry at from (a regular file with its permission bits, a link as the link, a
/// folder with everything below it; special files are left out; a link at from is never
/// followed) to the relative path to below the folder open at dirFd (named dir in faults).
/// Nothing on the way there is followed: a name on the way that is not a folder (a link to one
/// included) and whatever stands at to are removed first (a folder with everything below it)
/// and named in replaced, and each new entry is made with O_EXCL and O_NOFOLLOW.
Placed placeCopy(const std::string& from, int dirFd, const std::string& dir, const std::string& to);

}  // namespace platform
