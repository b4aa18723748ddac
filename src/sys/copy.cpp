// Copies of files, links and folders into a held folder that never follow a link where they
// land: whatever stands in the way there is removed first.
#include "sys/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sys/fd.h"

namespace platform {
namespace {

using Fault = std::optional<TreeFault>;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

TreeFault faultAt(const std::string& path) { return {path, std::strerror(errno), false}; }

std::string below(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The names of the relative path, "" and "." parts left out.
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// One entry: its name in the folder open at at, and its path for faults.
struct Entry {
  int at;
  std::string name, shown;
  Entry in(int folder, const std::string& child) const {
    return {folder, child, shown + "/" + child};
  }
};

// Removes the entry without following it; a folder goes with everything below it.
Fault removeEntry(const Entry& e, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    const OwnedFd inner(::openat(e.at, e.name.c_str(), kDirFlags));
    if (!inner.valid()) return faultAt(e.shown);
    if (Fault failed = emptyDirectory(inner.get(), e.shown)) return failed;
  }
  if (::unlinkat(e.at, e.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return faultAt(e.shown);
  }
  return std::nullopt;
}

Fault copyEntry(const Entry& from, const Entry& to);

Fault copyFile(const Entry& from, const Entry& to) {
  const OwnedFd in(
      ::openat(from.at, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0) return faultAt(from.shown);
  if (!S_ISREG(st.st_mode)) return std::nullopt;  // changed into something else meanwhile
  OwnedFd out(
      ::openat(to.at, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return faultAt(to.shown);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return faultAt(from.shown);
    if (!writeAll(out.get(), std::string_view(buf, static_cast<std::size_t>(n)))) {
      return faultAt(to.shown);
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::close(out.release()) != 0) {
    return faultAt(to.shown);
  }
  return std::nullopt;
}

Fault copyLink(const Entry& from, const Entry& to) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(from.at, from.name.c_str(), target.data(), target.size());
  if (n >= 0 && static_cast<std::size_t>(n) >= target.size()) errno = ENAMETOOLONG;
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return faultAt(from.shown);
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to.at, to.name.c_str()) != 0) return faultAt(to.shown);
  return std::nullopt;
}

Fault copyFolder(const Entry& from, const Entry& to, mode_t mode) {
  const OwnedFd in(::openat(from.at, from.name.c_str(), kDirFlags));
  if (!in.valid()) return faultAt(from.shown);
  const auto names = folderNames(in.get());
  if (!names) return faultAt(from.shown);
  // Private while it fills; its own bits come at the end.
  if (::mkdirat(to.at, to.name.c_str(), 0700) != 0) return faultAt(to.shown);
  const OwnedFd out(::openat(to.at, to.name.c_str(), kDirFlags));
  if (!out.valid()) return faultAt(to.shown);
  for (const auto& name : *names) {
    if (Fault failed = copyEntry(from.in(in.get(), name), to.in(out.get(), name))) return failed;
  }
  if (::fchmod(out.get(), mode & 07777) != 0) return faultAt(to.shown);
  return std::nullopt;
}

// Copies the entry from to the entry to, where nothing stands.
Fault copyEntry(const Entry& from, const Entry& to) {
  struct stat st {};
  if (::fstatat(from.at, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;  // gone meanwhile
    return faultAt(from.shown);
  }
  if (S_ISREG(st.st_mode)) return copyFile(from, to);
  if (S_ISLNK(st.st_mode)) return copyLink(from, to);
  if (S_ISDIR(st.st_mode)) return copyFolder(from, to, st.st_mode);
  return std::nullopt;  // a socket, FIFO or device holds nothing to copy
}

}  // namespace

Placed placeCopy(const std::string& from, int dirFd, const std::string& dir,
                 const std::string& to) {
  Placed placed;
  const std::vector<std::string> names = namesOf(to);
  if (names.empty()) {
    errno = EINVAL;
    placed.fault = faultAt(below(dir, to));
    return placed;
  }
  // The source is looked at first: nothing is removed for one that is not there. The folders
  // above it are the operator's own and are walked as they are.
  const std::size_t slash = from.rfind('/');
  const std::string fromDir = slash == std::string::npos ? "." : from.substr(0, slash + 1);
  const OwnedFd source(::open(fromDir.c_str(), kDirFlags & ~O_NOFOLLOW));
  const Entry origin{source.get(), from.substr(slash == std::string::npos ? 0 : slash + 1), from};
  struct stat st {};
  if (!source.valid() || ::fstatat(origin.at, origin.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    placed.fault = faultAt(from);
    return placed;
  }
  OwnedFd at(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  std::string relative;
  for (std::size_t k = 0;; ++k) {
    relative = below(relative, names[k]);
    const Entry here{at.get(), names[k], below(dir, relative)};
    const bool exists = ::fstatat(here.at, here.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
      placed.fault = faultAt(here.shown);
      return placed;
    }
    const bool last = k + 1 == names.size();
    // At the end anything is in the way; on the way, anything but a folder (a link included).
    const bool inTheWay = exists && (last || !S_ISDIR(st.st_mode));
    if (inTheWay) {
      placed.fault = removeEntry(here, st);
      if (placed.fault) return placed;
      placed.replaced.push_back(relative);
    }
    if (last) {
      placed.fault = copyEntry(origin, here);
      return placed;
    }
    if ((!exists || inTheWay) && ::mkdirat(here.at, here.name.c_str(), 0777) != 0) {
      placed.fault = faultAt(here.shown);
      return placed;
    }
    at.reset(::openat(here.at, here.name.c_str(), kDirFlags));
    if (!at.valid()) {
      placed.fault = faultAt(here.shown);
      return placed;
    }
  }
}

}  // namespace platform
