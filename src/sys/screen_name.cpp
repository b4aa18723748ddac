// What GNU screen accepts as a session name that it then addresses exactly.
#include "sys/screen_name.h"

#include "sys/text.h"

bool isValidSessionName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = platform::decodeUtf8(name, i);
    if (!c || *c == '.' || *c == '/' || *c == ':' || *c < 0x20 || (*c >= 0x7f && *c < 0xa0) ||
        platform::isUnicodeSpace(*c)) {
      return false;
    }
  }
  return true;
}
