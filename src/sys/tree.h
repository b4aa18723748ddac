// A directory tree and the file systems in it: where others are mounted below a directory, and
// emptying a directory without ever entering another file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The mount points that a /proc/self/mountinfo text lists strictly below dir (an absolute
/// path without links), with their escapes decoded, in the listing's order.
std::vector<std::string> mountPointsBelow(std::string_view mountinfo, std::string_view dir);

/// Where walking or emptying a tree stopped.
struct TreeFault {
  std::string path;              ///< the entry it stopped at
  std::string reason;            ///< the system's reason; empty for otherFileSystem
  bool otherFileSystem = false;  ///< the entry lies on another file system than the tree
};

/// The names in the folder open at dirFd, without "." and "..", in the folder's order;
/// nullopt (errno set) when it cannot be read.
std::optional<std::vector<std::string>> folderNames(int dirFd);
/// Whether the folder open at dirFd holds no entry; nullopt when it cannot be read.
std::optional<bool> holdsNothing(int dirFd);
/// Walks the tree below the folder open at dirFd (named dir in faults) without following
/// links: the first entry on another file system, or the first entry that cannot be examined.
std::optional<TreeFault> findOtherFileSystem(int dirFd, const std::string& dir);
/// Removes everything below the folder open at dirFd (named dir in faults), the folder itself
/// staying, with unlinkat below descriptors alone: a link is removed as a link, and the tree
/// removed is the tree opened, whatever is renamed meanwhile. Stops before any entry on another
/// file system. Works with a stack of its own, so any depth is fine while descriptors last.
std::optional<TreeFault> emptyDirectory(int dirFd, const std::string& dir);

}  // namespace platform
