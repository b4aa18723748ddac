// The input rules never crash and agree with the number they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  const auto number = decimalValue(entry);
  // Aborts when a number from 1 to 65535 is refused, so every such number must pass.
  if (!validatePort(entry) && !(number && *number >= 1 && *number <= 65535)) std::abort();
  if (!validateCount(entry) && !(number && *number >= 1 && *number <= 10)) std::abort();
  validateUsername(entry);
  // Built once and reused on every input.
  static const Validator kRequired = required("Dizin");
  static const Validator kMinLength = minLength("Şifre", 3);
  kRequired(entry);
  kMinLength(entry);
  return 0;
}
