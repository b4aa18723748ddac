// Any `screen -ls` text parses into sessions whose label is exactly pid, a dot and name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bot/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  for (const auto& s : parseSessions(listing)) {
    if (s.label != s.pid + "." + s.name) std::abort();
    if (s.pid.empty() || s.pid[0] < '0' || s.pid[0] > '9') std::abort();
    if (s.pid.find('.') != std::string::npos) std::abort();
  }
  return 0;
}
