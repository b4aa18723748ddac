// A path walked one component at a time from "/" without following any link, handing back
// descriptors of what it reached.
#include "sys/heldpath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace platform {
namespace {

// O_PATH: a folder on the way is only walked through, never read, so search permission is all
// it needs, as for an ordinary lookup.
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Two stats name the same file when device and inode match, whatever path led to each; the walks
// below use this to notice a swap between looking at a name and opening it.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps the root from doubling its slash: below("/", "a") gives "/a", below("/a", "b") gives
// "/a/b".
std::string below(const std::string& folder, std::string_view name) {
  return (folder == "/" ? "" : folder) + "/" + std::string(name);
}

bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether only root or this user can have put the link with status link into the folder with
// status folder: the folder is theirs and nobody else may write to it, or it is sticky (as
// /tmp) and the link is theirs.
bool trustedLink(const struct stat& folder, const struct stat& link) {
  // A link counts only in a folder owned by root or this user. If group and others cannot write
  // that folder, no one else can have put the link there. Otherwise the folder must be sticky and
  // the link owned by root or this user. Example: /tmp, root-owned with mode 1777, trusts a link
  // only when root or this user owns it.
  if (!trustedOwner(folder.st_uid)) return false;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (folder.st_mode & S_ISVTX) != 0 && trustedOwner(link.st_uid);
}

// The message holdPath gives when a folder name on the way turns out to be a symbolic link.
std::string linkOnTheWay(const std::string& at) {
  return at + " bir sembolik bağlantı; kurulum yolu denetlenirken değişmiş olabilir";
}

}  // namespace

// Splits an absolute path into its names, skipping empty and "." parts, so "/a//./b" gives {"a",
// "b"} and "/" gives an empty list. A relative path, a NUL byte, any ".." or a name longer than
// NAME_MAX is refused, with error set.
std::optional<std::vector<std::string>> pathComponents(std::string_view path, std::string& error) {
  if (path.empty() || path.front() != '/') {
    error = std::string(path) + " tam bir yol değil";
    return std::nullopt;
  }
  if (path.find('\0') != std::string_view::npos) {
    error = "Yolda NUL baytı var";
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." is refused so that every name in the result only goes down one folder; the walks below
    // never step back up.
    if (part == "..") {
      error = std::string(path) + " \"..\" içeriyor; bağlantı izlenmeden yürünemez";
      return std::nullopt;
    }
    if (part.size() > NAME_MAX) {
      error =
          std::string(part.substr(0, 32)) + "...: ad " + std::to_string(NAME_MAX) + " bayttan uzun";
      return std::nullopt;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// Resolves the symbolic links in the folders above the last name, keeping the last name as
// written. Links are followed only where trustedLink accepts them, and an absolute target restarts
// from "/". The walk stops at the first name that is missing or is not a folder, and the names
// still waiting are joined on as text. "/" comes back unchanged.
std::optional<std::string> resolveParents(const std::string& path, std::string& error) {
  auto parts = pathComponents(path, error);
  if (!parts) return std::nullopt;
  if (parts->empty()) return path;
  const std::string last = parts->back();
  parts->pop_back();
  std::deque<std::string> todo(parts->begin(), parts->end());
  const OwnedFd root(::open("/", kWayFlags));
  if (!root.valid()) {
    error = std::string("/: ") + std::strerror(errno);
    return std::nullopt;
  }
  // folders and names stay the same length: a ".." pops both, and shown() rebuilds the path from
  // names.
  std::vector<OwnedFd> folders;  // the resolved folders below "/", with their names
  std::vector<std::string> names;
  const auto here = [&] { return folders.empty() ? root.get() : folders.back().get(); };
  const auto shown = [&] {
    std::string out = "/";
    for (const auto& name : names) out = below(out, name);
    return out;
  };
  // Counts the links followed; the 41st fails with ELOOP, so a loop of links ends.
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    if (name.empty() || name == ".") {
      todo.pop_front();
      continue;
    }
    // Popping the last held folder gives the real parent, because everything held was reached
    // without links. At "/" nothing is popped, since ".." of the root is the root.
    if (name == "..") {  // from a link's target: the resolved path above has no links
      todo.pop_front();
      if (!folders.empty()) {
        folders.pop_back();
        names.pop_back();
      }
      continue;
    }
    struct stat st {};
    if (::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;  // missing
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(here(), name.c_str(), kWayFlags);
      if (fd < 0) break;
      todo.pop_front();
      folders.emplace_back(fd);
      names.push_back(name);
      continue;
    }
    // Anything but a folder or a link ends the walk; the remaining names are added as text.
    if (!S_ISLNK(st.st_mode)) break;  // a file: git will say what is wrong
    const std::string at = below(shown(), name);
    struct stat folder {};
    if (::fstat(here(), &folder) != 0 || !trustedLink(folder, st)) {
      error = at + ": başka kullanıcıların da yazabildiği bir dizindeki sembolik bağlantı izlenmez";
      return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(here(), name.c_str(), target.data(), target.size());
    if (n < 0 || ++links > 40) {
      error = at + ": " + std::strerror(n < 0 ? errno : ELOOP);
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    todo.pop_front();
    if (!target.empty() && target[0] == '/') {
      folders.clear();
      names.clear();
    }
    std::vector<std::string> inTarget;
    for (std::size_t i = 0; i <= target.size();) {
      std::size_t end = target.find('/', i);
      if (end == std::string::npos) end = target.size();
      inTarget.push_back(target.substr(i, end - i));
      i = end + 1;
    }
    todo.insert(todo.begin(), inTarget.begin(), inTarget.end());
  }
  std::string out = shown();
  for (const auto& name : todo) out = below(out, name);
  return below(out, last);
}

// Opens each folder above the last name with O_PATH and O_NOFOLLOW, starting from "/". base ends
// at the deepest folder reached, and rest holds the names not reached. When every folder was
// reached, the last name is examined without following it; a folder there is also opened for
// reading as dir.
std::optional<HeldPath> holdPath(const std::string& path, std::string& error) {
  const auto parts = pathComponents(path, error);
  if (!parts) return std::nullopt;
  if (parts->empty()) {
    error = "Kök dizin (/) yürünecek bir yol değil";
    return std::nullopt;
  }
  HeldPath held;
  held.path = path;
  held.basePath = "/";
  held.base.reset(::open("/", kWayFlags));
  if (!held.base.valid()) {
    error = std::string("/: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t k = 0;
  for (; k + 1 < parts->size(); ++k) {
    const std::string& name = (*parts)[k];
    const std::string at = below(held.basePath, name);
    // O_DIRECTORY with O_NOFOLLOW fails on a link as on a file. fstatat then tells the two apart:
    // only a link is an error.
    const int fd = ::openat(held.base.get(), name.c_str(), kWayFlags);
    if (fd >= 0) {
      held.base.reset(fd);
      held.basePath = at;
      continue;
    }
    struct stat st {};
    if (::fstatat(held.base.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      error = linkOnTheWay(at);
      return std::nullopt;
    }
    break;  // missing, a file or not to be searched: what lies beyond is not there
  }
  // Example: for /a/b/c with /a missing, k stays 0, basePath is "/" and rest is "a/b/c".
  for (std::size_t j = k; j < parts->size(); ++j) {
    held.rest += (j == k ? "" : "/") + (*parts)[j];
  }
  // Stopped before the last name: exists stays false and entry stays untouched.
  if (k + 1 < parts->size()) return held;
  const std::string& name = parts->back();
  if (::fstatat(held.base.get(), name.c_str(), &held.entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return held;  // nothing there, or it cannot be examined
  }
  held.exists = true;
  if (!S_ISDIR(held.entry.st_mode)) return held;
  const int fd =
      ::openat(held.base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP || errno == ENOTDIR ? path + " denetlenirken değişti"
                                               : path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  held.dir.reset(fd);
  struct stat opened {};
  // The folder may have been replaced between fstatat and openat; comparing inodes catches this.
  if (::fstat(fd, &opened) != 0 || !sameFile(opened, held.entry)) {
    error = path + " denetlenirken değişti";
    return std::nullopt;
  }
  return held;
}

// Walks the path with its parent links resolved, name by name from "/". Each name must not be a
// link and must be owned by root or this user. The folder holding it must pass trustedLink. The
// last name must not be writable by group or others, and its status goes into entry. Otherwise the
// first broken rule comes back as the reason.
std::optional<std::string> notOwnedReason(const std::string& path, struct stat& entry) {
  std::string error;
  const auto real = resolveParents(path, error);
  if (!real) return error;
  const auto parts = pathComponents(*real, error);
  if (!parts) return error;
  if (parts->empty()) return "Kök dizin (/) denetlenecek bir yol değil";
  OwnedFd folder(::open("/", kWayFlags));
  struct stat folderStatus {};
  if (!folder.valid() || ::fstat(folder.get(), &folderStatus) != 0) {
    return std::string("/: ") + std::strerror(errno);
  }
  const auto othersWrite = [](const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  };
  std::string at = "/";
  for (std::size_t k = 0; k < parts->size(); ++k) {
    const std::string& name = (*parts)[k];
    const std::string next = below(at, name);
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return *real + " bulunamadı";
      return next + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return next + " bir sembolik bağlantı";
    if (!trustedOwner(st.st_uid)) {
      return next + ": başka bir kullanıcının (uid " + std::to_string(st.st_uid) + ")";
    }
    // The rule for a link holds for any name: who can have put it there.
    if (!trustedLink(folderStatus, st)) return at + ": başka kullanıcılar da yazabiliyor";
    if (k + 1 == parts->size()) {
      if (othersWrite(st)) return next + ": başka kullanıcılar da yazabiliyor";
      entry = st;
      return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) return next + " bir dizin değil";
    const int fd = ::openat(folder.get(), name.c_str(), kWayFlags);
    if (fd < 0) return next + ": " + std::strerror(errno);
    folder.reset(fd);
    // Rechecks that the folder opened is the one just examined, so a swap in between ends the
    // walk.
    if (::fstat(folder.get(), &folderStatus) != 0 || !sameFile(folderStatus, st)) {
      return next + " denetlenirken değişti";
    }
    at = next;
  }
  return std::nullopt;  // not reached: the last name returns in the loop
}

// Walks the path again and compares the results. The walk must stop at the same folder, checked by
// inode, and agree on whether the last name exists. When it exists, it must be the same inode as
// before.
bool stillHeld(const HeldPath& held) {
  std::string error;
  const auto again = holdPath(held.path, error);
  struct stat was {
  }, now{};
  if (!again || again->basePath != held.basePath || again->exists != held.exists ||
      ::fstat(held.base.get(), &was) != 0 || ::fstat(again->base.get(), &now) != 0) {
    return false;
  }
  return sameFile(was, now) && (!held.exists || sameFile(again->entry, held.entry));
}

}  // namespace platform
