// Small helpers over file descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Owns one descriptor and closes it when it goes; moves, never copies.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor held, then holds fd.
  void reset(int fd = -1);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// Writes all of data, retrying interrupted and short writes. On failure returns false with
/// errno set by write. Async-signal-safe.
bool writeAll(int fd, std::string_view data);
/// Appends everything fd yields up to its end to out, retrying interrupted reads. On failure
/// returns false with errno set by read; out keeps what was read before.
bool readAll(int fd, std::string& out);
/// Everything the file at path holds, read with plain reads (as /proc files want: no size to
/// trust); nullopt when it cannot be opened or read.
std::optional<std::string> readWhole(const std::string& path);

}  // namespace platform
