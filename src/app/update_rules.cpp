// What an update carries over, what a new template adds and what changed between two commits:
// the update command's decisions, without its I/O.
#include <algorithm>

#include "app/update.h"
#include "sys/text.h"
#include "tui/style.h"
#include "yaml/yaml.h"

namespace {

using platform::yaml::Value;

// Files that npm writes on its own; the new version gets its own from npm ci or npm install.
constexpr std::string_view kNpmMade[] = {"package-lock.json", "npm-shrinkwrap.json"};

// Splits on '/' and rejects an empty or absolute path or any whole ".." component: "a/../b" is
// refused, while "a..b" and "..a" pass because only complete components are compared.
bool safeRelative(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Only the first document counts, and it must be a mapping. A parse error or empty text gives
// nullptr, which makes newTemplateKeys return nothing.
const Value* rootOf(const platform::yaml::DataResult& data) {
  if (data.error || data.documents.empty() || data.documents[0].type != Value::Type::Mapping) {
    return nullptr;
  }
  return &data.documents[0];
}

// A mapping's items alternate key and value, so keys sit at even indexes. The first key with equal
// text wins, and the k + 1 bound skips an unpaired last item.
const Value* valueOf(const Value& map, const Value& key) {
  for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
    if (map.items[k].text == key.text) return &map.items[k + 1];
  }
  return nullptr;
}

// The keys of want that have lacks lacks, below prefix; a missing mapping is named once.
void missingKeys(const Value& want, const Value& has, const std::string& prefix,
                 std::vector<std::string>& out) {
  // Keys that are themselves collections are skipped. It recurses only when both sides are
  // mappings, so a missing section is named once: with template settings {delay, retries}, a
  // config without settings gives "settings", and a config with settings {delay} gives
  // "settings.retries".
  for (std::size_t k = 0; k + 1 < want.items.size(); k += 2) {
    const Value& key = want.items[k];
    if (key.type == Value::Type::Mapping || key.type == Value::Type::Sequence) continue;
    if (prefix.empty() && (key.text == "bot" || key.text == "server" || key.text == "bots")) {
      continue;
    }
    const std::string path = prefix.empty() ? key.text : prefix + "." + key.text;
    const Value* there = valueOf(has, key);
    if (there == nullptr) {
      out.push_back(platform::visibleText(path));
    } else if (want.items[k + 1].type == Value::Type::Mapping &&
               there->type == Value::Type::Mapping) {
      missingKeys(want.items[k + 1], *there, path, out);
    }
  }
}

}  // namespace

// Empty segments are dropped, so "a\0\0b\0" gives {"a", "b"} and an empty listing gives none.
std::vector<std::string> nulSeparated(std::string_view listing) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    if (end > start) out.emplace_back(listing.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> carriedPaths(const std::vector<std::string>& untracked) {
  std::vector<std::string> out;
  for (const auto& path : untracked) {
    if (!safeRelative(path)) continue;
    // Drops node_modules itself and everything under it, but keeps a name like "node_modules2".
    if (path == "node_modules" || path.rfind("node_modules/", 0) == 0) continue;
    if (std::find(std::begin(kNpmMade), std::end(kNpmMade), path) != std::end(kNpmMade)) continue;
    out.push_back(path);
  }
  return out;
}

std::vector<std::string> newTemplateKeys(std::string_view templateText,
                                         std::string_view configText) {
  const platform::yaml::DataResult want = platform::yaml::readData(templateText);
  const platform::yaml::DataResult has = platform::yaml::readData(configText);
  std::vector<std::string> out;
  if (rootOf(want) != nullptr && rootOf(has) != nullptr) {
    missingKeys(*rootOf(want), *rootOf(has), "", out);
  }
  return out;
}

// Each line is "<commit>\t<ref>", and only an exact ref match counts. The first match decides: a
// commit that is not lowercase hex gives empty, which findVersions reports as the ref missing from
// origin.
std::string remoteCommit(std::string_view lsRemote, std::string_view ref) {
  for (const auto& line : platform::splitLines(lsRemote)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != ref) continue;
    const std::string commit = line.substr(0, tab);
    const bool hex =
        !commit.empty() && commit.find_first_not_of("0123456789abcdef") == std::string::npos;
    return hex ? commit : std::string();
  }
  return {};
}

// substr clamps, so a commit shorter than 7 characters comes back whole.
std::string shortCommit(std::string_view commit) { return std::string(commit.substr(0, 7)); }

std::vector<std::string> changeLines(std::string_view log, std::size_t total) {
  constexpr std::size_t kShown = 10;
  std::vector<std::string> out;
  for (const auto& line : platform::splitLines(log)) {
    if (platform::trimView(line).empty()) continue;
    // The limit is checked only on a non-blank line, so blank lines never take a slot. With total
    // 25 and ten lines kept, the last line reads "… ve 15 commit daha"; a total of 0 adds nothing.
    if (out.size() == kShown) break;
    out.push_back(platform::visibleText(line));
  }
  if (total > out.size()) {
    out.push_back("… ve " + std::to_string(total - out.size()) + " commit daha");
  }
  return out;
}

std::string nameList(const std::vector<std::string>& names, std::size_t shown) {
  std::string out;
  for (std::size_t k = 0; k < names.size() && k < shown; ++k) {
    out += (k == 0 ? "" : ", ") + platform::visibleText(names[k]);
  }
  // With 10 names and shown 8, the first 8 are joined and " ve 2 dosya daha" follows.
  if (names.size() > shown) out += " ve " + std::to_string(names.size() - shown) + " dosya daha";
  return out;
}
