// A path walked one component at a time from "/" without following any link, handing back
// descriptors of what it reached, so that whatever is later judged or removed through them is
// what the walk found, whatever happens to the names on the way meanwhile.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.h"

namespace platform {

/// The names in an absolute path, in order, "" and "." parts left out. nullopt, with a Turkish
/// error, for a relative path, a ".." part (never walked: it would climb from wherever a link
/// had led), a NUL byte or a name longer than a file system takes.
std::optional<std::vector<std::string>> pathComponents(std::string_view path, std::string& error);

/// path (absolute) with the links in the folders above its last name resolved, once, the last
/// name kept as it is (a link there is the entry itself). A link is followed only when nobody
/// but root and this user can have put it there: it lies in a folder that only they may write
/// to, or in a sticky folder (as /tmp) and is theirs. Resolving stops at the first name that is
/// missing or not a folder, keeping the rest as it is. nullopt, with a Turkish error naming it,
/// at a link that is not followed, one that cannot be read, or after 40 links.
std::optional<std::string> resolveParents(const std::string& path, std::string& error);

/// What walking an absolute path reached.
struct HeldPath {
  std::string path;      ///< the path walked
  OwnedFd base;          ///< the deepest folder reached (O_PATH); the entry's parent when it exists
  std::string basePath;  ///< its path
  std::string rest;     ///< the path below base, relative: the entry's name when base is its parent
  bool exists = false;  ///< something stands at the path: entry holds its status (lstat)
  struct stat entry {};
  OwnedFd dir;  ///< the entry opened for reading, when it is a folder
};

/// Walks path (absolute, at least one name below "/") with openat(O_NOFOLLOW) from "/". A name
/// on the way that is missing, not a folder or not to be searched ends the walk: the rest of
/// the path then counts as missing. A link on the way, or a folder at the end that cannot be
/// opened as the one just examined, gives nullopt with a Turkish error naming it.
std::optional<HeldPath> holdPath(const std::string& path, std::string& error);

/// Whether only root or this user can have made path (absolute) what it is: with the links
/// above its last name resolved as resolveParents does, it is walked from "/" without following
/// links, and each folder on the way is root's or this user's and nobody else may write to it
/// (or it is sticky, as /tmp, and the name in it is theirs), and the entry itself is root's or
/// this user's and writable by nobody else. nullopt when so, with the entry's status in entry;
/// otherwise a Turkish reason naming the first name (of the real path) that is not or is a
/// link, or the whole path when something on it is missing.
std::optional<std::string> notOwnedReason(const std::string& path, struct stat& entry);

/// True when walking held.path again reaches the same base folder, and the same entry or none.
bool stillHeld(const HeldPath& held);

}  // namespace platform
