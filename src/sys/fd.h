// Small helpers over file descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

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
