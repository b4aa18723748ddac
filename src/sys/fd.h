// Small helpers over file descriptors.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Writes all of data, retrying interrupted and short writes. On failure returns false with
/// errno set by write. Async-signal-safe.
bool writeAll(int fd, std::string_view data);
/// Appends everything fd yields up to its end to out, retrying interrupted reads. On failure
/// returns false with errno set by read; out keeps what was read before.
bool readAll(int fd, std::string& out);

}  // namespace platform
