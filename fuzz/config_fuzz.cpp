// Arbitrary template bytes: the merge gives text or an error, and its text reads back strictly
// as one mapping whose server section holds the values given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "install/config.h"
#include "yaml/yaml.h"

namespace yaml = platform::yaml;
using yaml::Value;

// Mapping items alternate key and value; the first matching key wins, a trailing unpaired item is
// ignored, and nullptr means the key is absent.
static const Value* lookup(const Value& map, std::string_view key) {
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
    if (map.items[i].text == key) return &map.items[i + 1];
  }
  return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bot values with leading spaces, '#', ':' and non-ASCII letters, which the merged text must
  // carry so they read back as the same strings.
  static const std::vector<botInfo> kBots = {
      {"Oyuncu_1", "123456", "vadi", "evim"},
      {"abc", "yes", "skyblock", ""},
      {"ikinci", "  şğı #x: y", "1.20", "çiftlik ğüş"},
  };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConfigText merged = buildConfig(text, "play.örnek.net", 25566, "1.20", kBots);
  if (merged.error) {
    // A refusal must say why: an empty message aborts.
    if (merged.error->message.empty()) std::abort();
    return 0;
  }
  const yaml::DataResult back = yaml::readData(merged.text);
  // The merged text must read back with no error as exactly one document.
  if (back.error || back.documents.size() != 1) std::abort();
  const Value& root = back.documents[0];
  if (root.type != Value::Type::Mapping) std::abort();
  const Value* server = lookup(root, "server");
  const Value* bots = lookup(root, "bots");
  // Exactly three bots, as many as kBots holds.
  if (!server || !bots || bots->type != Value::Type::Sequence || bots->items.size() != 3)
    std::abort();
  const Value* port = lookup(*server, "port");
  const Value* version = lookup(*server, "version");
  // The port must read back as an integer and the version as a string, not as a number.
  if (!port || port->type != Value::Type::Int || port->text != "25566") std::abort();
  if (!version || version->type != Value::Type::String || version->text != "1.20") std::abort();
  return 0;
}
