// A directory tree and the file systems in it: where others are mounted below a directory, and
// emptying a directory without ever entering another file system.
#include "sys/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// mountinfo writes space, tab, line feed and backslash in a path as \ and three octal digits.
std::string unescapeMountPath(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

TreeFault faultAt(std::string path) { return {std::move(path), std::strerror(errno), false}; }

// One directory of the walk: its descriptor, path, the names it held and the next to visit.
struct Level {
  int fd;
  std::string path;
  std::string name;  // in its parent
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Visits every entry below dir, children before their directory; with remove, each entry is
// removed once visited. Entries on another device than dir are never entered or removed.
std::optional<TreeFault> walk(int dirFd, const std::string& dir, bool remove) {
  std::vector<Level> levels;
  const auto closeAll = [&] {
    for (const Level& l : levels) ::close(l.fd);
    levels.clear();
  };
  const auto fail = [&](TreeFault fault) {
    closeAll();
    return std::optional<TreeFault>(std::move(fault));
  };
  const int root = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  struct stat rootStat {};
  if (root < 0 || ::fstat(root, &rootStat) != 0) {
    TreeFault fault = faultAt(dir);
    if (root >= 0) ::close(root);
    return fault;
  }
  levels.push_back({root, dir, {}, {}, 0});
  if (auto names = folderNames(root)) {
    levels.back().names = std::move(*names);
  } else {
    return fail(faultAt(dir));
  }
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == top.names.size()) {
      const std::string name = top.name, path = top.path;
      ::close(top.fd);
      levels.pop_back();
      if (remove && !levels.empty() &&
          ::unlinkat(levels.back().fd, name.c_str(), AT_REMOVEDIR) != 0) {
        return fail(faultAt(path));
      }
      continue;
    }
    const std::string name = top.names[top.next++];
    const std::string path = (top.path == "/" ? "" : top.path) + "/" + name;
    struct stat st {};
    if (::fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return fail(faultAt(path));
    }
    if (st.st_dev != rootStat.st_dev) return fail({path, "", true});
    if (!S_ISDIR(st.st_mode)) {
      if (remove && ::unlinkat(top.fd, name.c_str(), 0) != 0) return fail(faultAt(path));
      continue;
    }
    const int fd = ::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
      TreeFault fault = faultAt(path);
      if (fd >= 0) ::close(fd);
      return fail(std::move(fault));
    }
    // Another directory put there since it was examined is not entered.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      ::close(fd);
      errno = EAGAIN;
      return fail(faultAt(path));
    }
    levels.push_back({fd, path, name, {}, 0});
    if (auto names = folderNames(fd)) {
      levels.back().names = std::move(*names);
    } else {
      return fail(faultAt(path));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> mountPointsBelow(std::string_view mountinfo, std::string_view dir) {
  std::vector<std::string> out;
  const std::string prefix = dir == "/" ? "/" : std::string(dir) + "/";
  while (!mountinfo.empty()) {
    const std::size_t eol = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, eol);
    mountinfo.remove_prefix(eol == std::string_view::npos ? mountinfo.size() : eol + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const std::size_t space = line.find(' ');
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    const std::string point = unescapeMountPath(line.substr(0, line.find(' ')));
    if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0) {
      out.push_back(point);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> folderNames(int fd) {
  const int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    return std::nullopt;
  }
  // A copy shares its offset with fd, which an earlier listing may have left at the end.
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
    errno = 0;
  }
  const int failure = errno;
  ::closedir(dir);
  if (failure != 0) {
    errno = failure;
    return std::nullopt;
  }
  return names;
}

std::optional<bool> holdsNothing(int dirFd) {
  const auto names = folderNames(dirFd);
  if (!names) return std::nullopt;
  return names->empty();
}

std::optional<TreeFault> findOtherFileSystem(int dirFd, const std::string& dir) {
  return walk(dirFd, dir, false);
}

std::optional<TreeFault> emptyDirectory(int dirFd, const std::string& dir) {
  return walk(dirFd, dir, true);
}

}  // namespace platform
