// Whole files: a bounded read of a regular file, a write that replaces a file in one step, two
// paths exchanged in one step, and the folders a file of the user's own goes into.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// What readRegularFile found.
struct FileRead {
  enum class Status { Ok, Failed, NotRegular, TooLarge } status = Status::Failed;
  std::string content;  ///< for Ok
  std::string reason;   ///< for Failed: the system's reason, strerror of the failed call
  int error = 0;        ///< for Failed: the errno of the failed call
  mode_t mode = 0;      ///< for Ok: the permission bits
};

/// Reads path when it is a regular file of at most maxBytes; links are followed unless
/// followLinks is false. Opening never waits on a FIFO or a device.
FileRead readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks = true);

/// readRegularFile of the entry name in the folder open at dirFd, a link never followed.
FileRead readRegularFileAt(int dirFd, const std::string& name, std::size_t maxBytes);

/// Writes content to path through a temporary file beside it (in dir) with permission bits
/// mode, flushed to disk and renamed over path, so a failed write leaves the old file as it was
/// and no temporary file behind. The new file keeps the owner and group of the one it replaces
/// as far as the caller may give them (root always). On failure, "<file>: <reason>".
std::optional<std::string> replaceFile(const std::string& dir, const std::string& path,
                                       std::string_view content, mode_t mode);

/// replaceFile for the entry name in the folder open at dirFd, with its temporary file beside
/// it; failures name shown, the path that the entry stands for.
std::optional<std::string> replaceFileAt(int dirFd, const std::string& name,
                                         const std::string& shown, std::string_view content,
                                         mode_t mode);

/// Swaps what the two paths name in one step (renameat2 with RENAME_EXCHANGE): each path names
/// something throughout. Both must be on one file system. On failure, the system's reason.
std::optional<std::string> exchangePaths(const std::string& a, const std::string& b);

/// Makes each missing level of the absolute path dir with mode 0700, leaving existing ones as
/// they are; true when dir is a folder at the end (errno tells why not).
bool makePrivateFolders(const std::string& dir);

}  // namespace platform
