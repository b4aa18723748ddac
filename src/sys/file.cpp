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

}  // namespace

FileRead readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; fstat then refuses it.
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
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

std::optional<std::string> replaceFile(const std::string& dir, const std::string& path,
                                       std::string_view content, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  std::string temp =
      joinPath(dir, "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return osError(temp);
  const auto fail = [&](const std::string& message) {
    ::close(fd);
    ::unlink(temp.c_str());
    return message;
  };
  if (::fchmod(fd, mode) != 0) return fail(osError(temp));
  if (!writeAll(fd, content)) return fail(osError(temp));
  if (::fsync(fd) != 0) return fail(osError(temp));
  if (::close(fd) != 0) {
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

std::optional<std::string> exchangePaths(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return std::nullopt;
  }
  return std::string(std::strerror(errno));
}

}  // namespace platform
