// The Node.js section of status, from the choice kept with the bot and the node it names.
#include "app/nodestatus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "bot/runtime.h"
#include "install/nodeneed.h"
#include "install/noderange.h"
#include "sys/json.h"
#include "sys/path.h"

namespace {

// The node that PATH leads to, as run would find it; empty when none.
std::string nodeOnPath() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view d = rest.substr(0, colon);
    const std::string candidate = platform::joinPath(d.empty() ? "." : d, "node");
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

NodeStatus gatherNodeStatus(const std::string& dir) {
  NodeStatus node;
  const auto record = readBotRuntime(dir);
  const BotRuntime runtime = botRuntime(dir);
  node.isPrivate = record && !record->runtime.empty();
  if (runtime.error) {
    // Not even asked for its version: that would run it.
    node.refused = runtime.error;
    if (node.isPrivate) node.path = platform::joinPath(record->runtime, "bin/node");
  } else {
    node.path = runtime.bin ? platform::joinPath(*runtime.bin, "node") : nodeOnPath();
    if (const auto v = nodeVersionAt(runtime.bin)) node.version = semverText(*v);
  }
  // Ranges are printable ASCII; a record holding anything else was not written as the install
  // writes it, and its text is not shown.
  if (record && record->known &&
      std::all_of(record->required.begin(), record->required.end(),
                  [](const std::string& r) { return rangeCharacters(r); })) {
    node.required = record->required;
  }
  if (node.version && node.required) {
    bool ok = true;
    for (const auto& r : *node.required) ok = ok && satisfies(*node.version, r);
    node.satisfied = ok;
  }
  return node;
}

std::vector<std::string> nodeStatusLines(const NodeStatus& node) {
  std::string first = "Node.js: ";
  if (node.refused) {
    first += "kullanılamıyor: " + *node.refused;
  } else if (node.version) {
    first += *node.version + " (" + node.path + ")";
  } else {
    first += node.path.empty() ? "bulunamadı" : "çalıştırılamadı (" + node.path + ")";
  }
  std::string need = "         istenen: ";
  if (!node.required) {
    need += "bilinmiyor";
  } else if (node.required->empty()) {
    need += "belirtilmemiş";
  } else {
    need += rangesText(*node.required);
  }
  if (node.satisfied) need += *node.satisfied ? " (karşılanıyor)" : " (karşılanmıyor)";
  return {first, need};
}

std::string nodeStatusJson(const NodeStatus& node) {
  platform::json::Object out;
  out.maybe("version", node.version).textOrNull("path", node.path);
  out.boolean("private", node.isPrivate);
  if (node.required) {
    out.text("required", rangesText(*node.required));
  } else {
    out.null("required");
  }
  out.maybe("satisfied", node.satisfied).maybe("refused", node.refused);
  return out.str();
}
