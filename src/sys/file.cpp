// Whole files: a bounded read of a regular file, a write that replaces a file in one step, and
// two paths exchanged in one step.
#include "sys/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sys/fd.h"
#include "sys/path.h"

namespace platform {
namespace {

std::string osError(const std::string& path) { return path + ": " + std::strerror(errno); }

FileRead failedRead() {
  FileRead read;
  read.error = errno;
  read.reason = std::strerror(errno);
  return read;
}

// O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; fstat then refuses it.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Reads the file open at fd, closing it.
FileRead readOpened(int fd, std::size_t maxBytes) {
  if (fd < 0) return failedRead();
  FileRead read;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    read = failedRead();
  } else if (!S_ISREG(st.st_mode)) {
    read.status = FileRead::Status::NotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    read.status = FileRead::Status::TooLarge;
  } else {
    read.status = FileRead::Status::Ok;
    read.mode = st.st_mode & 07777;
    read.content.reserve(static_cast<std::size_t>(st.st_size));
    // The file may grow while it is read: never past maxBytes.
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        read = failedRead();
        break;
      }
      if (read.content.size() + static_cast<std::size_t>(n) > maxBytes) {
        read.status = FileRead::Status::TooLarge;
        read.content.clear();
        break;
      }
      read.content.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return read;
}

// The owner and group of the file that the new one replaces, when it is someone else's.
struct Owner {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

Owner ownerOf(int statResult, const struct stat& st) {
  Owner owner;
  if (statResult != 0) return owner;
  if (st.st_uid != ::geteuid()) owner.uid = st.st_uid;
  if (st.st_gid != ::getegid()) owner.gid = st.st_gid;
  return owner;
}

// Fills the new file open at fd with content and mode, owned as owner says, flushed, and closes
// it; false with errno set on failure (fd closed all the same).
bool fillAndClose(int fd, std::string_view content, mode_t mode, Owner owner) {
  // Root changing a user's file leaves it the user's: their bot must still read it. Anyone else
  // can give a file away to no one, and what they write is theirs as before.
  if (owner.uid != static_cast<uid_t>(-1) || owner.gid != static_cast<gid_t>(-1)) {
    if (::fchown(fd, owner.uid, owner.gid) != 0) (void)!::fchown(fd, -1, owner.gid);
  }
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return false;
  }
  return ::close(fd) == 0;
}

}  // namespace

FileRead readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks) {
  return readOpened(::open(path.c_str(), kReadFlags | (followLinks ? 0 : O_NOFOLLOW)), maxBytes);
}

FileRead readRegularFileAt(int dirFd, const std::string& name, std::size_t maxBytes) {
  return readOpened(::openat(dirFd, name.c_str(), kReadFlags | O_NOFOLLOW), maxBytes);
}

std::optional<std::string> replaceFile(const std::string& dir, const std::string& path,
                                       std::string_view content, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  std::string temp =
      joinPath(dir, "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX");
  struct stat old {};
  const Owner owner = ownerOf(::lstat(path.c_str(), &old), old);
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return osError(temp);
  if (!fillAndClose(fd, content, mode, owner)) {
    const std::string message = osError(temp);
    ::unlink(temp.c_str());
    return message;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = osError(path);
    ::unlink(temp.c_str());
    return message;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

std::optional<std::string> replaceFileAt(int dirFd, const std::string& name,
                                         const std::string& shown, std::string_view content,
                                         mode_t mode) {
  // mkstemp has no form relative to a folder: the same exclusive create, with its own names.
  std::string temp;
  int fd = -1;
  for (unsigned k = 0; k < 100 && fd < 0; ++k) {
    temp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(k) + "-" +
           std::to_string(std::rand() % 100000);
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const std::string shownTemp = shown.substr(0, shown.rfind('/') + 1) + temp;
  if (fd < 0) return osError(shownTemp);
  struct stat old {};
  const Owner owner = ownerOf(::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW), old);
  if (!fillAndClose(fd, content, mode, owner)) {
    const std::string message = osError(shownTemp);
    ::unlinkat(dirFd, temp.c_str(), 0);
    return message;
  }
  if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    const std::string message = osError(shown);
    ::unlinkat(dirFd, temp.c_str(), 0);
    return message;
  }
  ::fsync(dirFd);
  return std::nullopt;
}

std::optional<std::string> exchangePaths(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return std::nullopt;
  }
  return std::string(std::strerror(errno));
}

bool makePrivateFolders(const std::string& dir) {
  for (std::size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

}  // namespace platform
