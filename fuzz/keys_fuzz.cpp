// Arbitrary terminal input, fed in arbitrary pieces, must only ever give well-formed keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sys/text.h"
#include "tui/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut, so split sequences are covered.
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::KeyDecoder decoder;
  auto check = [](const std::vector<platform::Key>& keys) {
    for (const auto& key : keys) {
      if (key.kind != platform::KeyKind::Char && key.kind != platform::KeyKind::Paste) continue;
      // Text keys carry valid UTF-8 without control characters.
      for (std::size_t i = 0; i < key.text.size();) {
        const auto c = platform::decodeUtf8(key.text, i);
        if (!c || *c < 0x20 || *c == 0x7f) std::abort();
      }
      if (key.kind == platform::KeyKind::Char && platform::codePointCount(key.text) != 1)
        std::abort();
    }
  };
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    check(decoder.feed(bytes.substr(i, step)));
    if (bytes[i] & 1) check(decoder.elapsed(platform::kEscWaitMs));
  }
  check(decoder.elapsed(platform::kEscWaitMs));
  return 0;
}
