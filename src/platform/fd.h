// Small helpers over file descriptors.
#pragma once

#include <string_view>

namespace platform {

/// Writes all of data, retrying interrupted and short writes. On failure returns false with
/// errno set by write. Async-signal-safe.
bool writeAll(int fd, std::string_view data);

}  // namespace platform
