// What Node.js a bot needs, from its package.json and npm's answers about its dependencies, and
// which releases of Node.js npm's registry offers for this machine.
#include "install/nodeneed.h"

#include <sys/utsname.h>

#include <algorithm>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "yaml/yaml.h"

namespace {

using platform::yaml::Value;
using Clock = std::chrono::steady_clock;

// Size cap handed to readRegularFile for package.json; findNodeNeed treats any read whose status
// is not Ok as a need that cannot be known.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// Time each `node --version` run in nodeVersionAt may take.
constexpr std::chrono::seconds kVersionLimit{15};

// Mapping items are stored flat as key, value, key, value; the k + 1 bound skips a trailing key
// without a value, and on repeated keys the first one wins. A non-mapping gives nullptr, so
// callers may chain lookups without checking types.
const Value* member(const Value& map, std::string_view key) {
  if (map.type != Value::Type::Mapping) return nullptr;
  for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
    if (map.items[k].text == key) return &map.items[k + 1];
  }
  return nullptr;
}

bool isString(const Value* v) { return v != nullptr && v->type == Value::Type::String; }

// Only text that parses without error into exactly one document counts; anything else, including
// an empty answer, is nullopt.
std::optional<Value> readJson(std::string_view text) {
  auto data = platform::yaml::readJson(text);
  if (data.error || data.documents.size() != 1) return std::nullopt;
  return std::move(data.documents[0]);
}

// A name npm publishes: an optional @scope/, then letters, digits and - . _ ~, never starting
// with '-' (it would read as an option), '.' or '_'.
bool publishableName(std::string_view name) {
  // Checks one part of a name, either the scope or the bare name.
  const auto part = [](std::string_view p) {
    if (p.empty() || p[0] == '-' || p[0] == '.' || p[0] == '_') return false;
    return std::all_of(p.begin(), p.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '.' || c == '_' || c == '~';
    });
  };
  // 214 is the longest name accepted. A scoped name is split at its first '/', and both sides must
  // pass, so "@types/node" checks "types" and "node", while "@/x" and "@scope" fail.
  if (name.empty() || name.size() > 214) return false;
  if (name[0] != '@') return part(name);
  const auto slash = name.find('/');
  return slash != std::string_view::npos && part(name.substr(1, slash - 1)) &&
         part(name.substr(slash + 1));
}

// The engines.node text of one version object of npm view's answer; "" when none.
std::string engineOf(const Value& v) {
  const Value* engines = member(v, "engines");
  const Value* node = engines != nullptr ? member(*engines, "node") : nullptr;
  return isString(node) ? node->text : "";
}

// Never less than 1 ms, so a run started just at or after the deadline still gets a positive limit
// rather than zero or a negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Why a lookup failed: the time limit, or npm's last words.
std::string npmFailure(const runResult& r) {
  // Exit code 124 is read as the time limit running out.
  if (r.exitCode == 124) return "npm yanıt vermedi";
  // Takes stderr, or stdout if stderr is empty, and keeps only its last line. For example, "npm
  // ERR! code E404\nnpm ERR! 404 Not Found" gives "npm ERR! 404 Not Found".
  const std::string err = platform::trim(firstNonEmpty({r.stderr, r.stdout}));
  const auto lines = platform::lastLines(err, 1);
  const std::string last = platform::trim(lines.text);
  return last.empty() ? "npm kod " + std::to_string(r.exitCode) + " ile bitti" : last;
}

}  // namespace

ManifestRead parseManifest(std::string_view packageJson) {
  ManifestRead read;
  const auto root = readJson(packageJson);
  if (!root || root->type != Value::Type::Mapping) {
    read.error = "package.json geçerli bir JSON nesnesi değil";
    return read;
  }
  const Value* engines = member(*root, "engines");
  // engineOf looks up engines.node again from the root, so an engines object without a string node
  // leaves engine as "".
  if (engines != nullptr) read.manifest.engine = engineOf(*root);
  if (const Value* deps = member(*root, "dependencies")) {
    if (deps->type != Value::Type::Mapping) {
      read.error = "package.json: dependencies bir nesne değil";
      return read;
    }
    // Dependencies keep their file order, and one non-string version fails the whole read.
    for (std::size_t k = 0; k + 1 < deps->items.size(); k += 2) {
      const Value& wanted = deps->items[k + 1];
      if (wanted.type != Value::Type::String) {
        read.error = "package.json: " + deps->items[k].text + " bağımlılığının sürümü metin değil";
        return read;
      }
      read.manifest.dependencies.emplace_back(deps->items[k].text, wanted.text);
    }
  }
  return read;
}

std::optional<std::string> registryArgument(std::string_view name, std::string_view wanted) {
  wanted = platform::trimView(wanted);
  if (wanted.rfind("npm:", 0) == 0) {
    // An alias: "npm:real-name@range", the scope's '@' not counting.
    const std::string_view target = wanted.substr(4);
    // The search starts at 1 so that a scoped target keeps its '@'. For example,
    // "npm:@scope/real@^2" gives the name "@scope/real" and the range "^2". Only the target's name
    // is checked; the alias name itself is not.
    const auto at = target.find('@', 1);
    if (at == std::string_view::npos) return registryArgument(target, "");
    return registryArgument(target.substr(0, at), target.substr(at + 1));
  }
  if (!publishableName(name)) return std::nullopt;
  // Ranges and dist-tags hold none of these; URLs, git, file: and link: specs, paths and
  // GitHub's user/repo shorthand all do.
  for (char c : wanted) {
    // Bytes below 0x20 are control characters and are refused along with the separators.
    if (c == ':' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return std::nullopt;
    }
  }
  const auto endsWith = [&](std::string_view tail) {
    return wanted.size() >= tail.size() && wanted.substr(wanted.size() - tail.size()) == tail;
  };
  // A leading '.' marks a relative path; .tgz and .tar mark a tarball.
  if (wanted.rfind(".", 0) == 0 || endsWith(".tgz") || endsWith(".tar")) return std::nullopt;
  // For example, ("lodash", "^4.17.0") gives "lodash@^4.17.0", and an empty range gives just
  // "lodash".
  if (wanted.empty()) return std::string(name);
  return std::string(name) + "@" + std::string(wanted);
}

std::optional<std::string> newestEngine(std::string_view viewJson) {
  const auto root = readJson(viewJson);
  if (!root) return std::nullopt;
  // One matching version without engines prints its bare version; with them, one object.
  if (root->type == Value::Type::String) return std::string();
  if (root->type == Value::Type::Mapping) return engineOf(*root);
  if (root->type != Value::Type::Sequence || root->items.empty()) return std::nullopt;
  const Value* newest = nullptr;
  std::optional<SemVer> best;
  for (const auto& item : root->items) {
    // Array items may be bare version strings or objects with a version field. Items whose version
    // does not parse are skipped.
    const Value* version = item.type == Value::Type::String ? &item : member(item, "version");
    const auto v = isString(version) ? parseSemVer(version->text) : std::nullopt;
    if (!v) continue;
    // Strictly greater, so of two equal versions the first is kept. For example, ["1.2.0",
    // {"version":"1.10.0"}] picks the second.
    if (!best || compareSemVer(*v, *best) > 0) best = v, newest = &item;
  }
  if (newest == nullptr) return std::nullopt;
  return newest->type == Value::Type::Mapping ? engineOf(*newest) : std::string();
}

std::optional<std::vector<std::string>> parseVersionList(std::string_view json) {
  const auto root = readJson(json);
  if (!root) return std::nullopt;
  // A single version comes back as a bare string and is wrapped into a one-item list. Non-string
  // items in an array are dropped without error.
  if (root->type == Value::Type::String) return std::vector<std::string>{root->text};
  if (root->type != Value::Type::Sequence) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : root->items) {
    if (item.type == Value::Type::String) out.push_back(item.text);
  }
  return out;
}

// Any machine name not listed, including "" from a failed uname, has no package.
std::optional<std::string> nodeArch(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  if (machine == "armv7l" || machine == "ppc64le" || machine == "s390x") {
    return std::string(machine);
  }
  return std::nullopt;
}

// Keeps each range's first occurrence, in order. For example, ["^18", ">=16", "^18"] gives "^18,
// >=16".
std::string rangesText(const std::vector<std::string>& ranges) {
  std::string out;
  std::vector<std::string> seen;
  for (const auto& r : ranges) {
    if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
    seen.push_back(r);
    out += (out.empty() ? "" : ", ") + r;
  }
  return out;
}

nodeNeed findNodeNeed(const std::string& dir, std::chrono::milliseconds limit,
                      const platform::ProgressSink& sink) {
  nodeNeed need;
  // One deadline covers every npm call for all the dependencies, not each call separately.
  const Clock::time_point deadline = Clock::now() + limit;
  const auto file =
      platform::readRegularFile(platform::joinPath(dir, "package.json"), kMaxManifestBytes);
  if (file.status != platform::FileRead::Status::Ok) {
    need.unknown = "package.json okunamadı";
    return need;
  }
  const ManifestRead read = parseManifest(file.content);
  if (read.error) {
    need.unknown = read.error;
    return need;
  }
  // False, with the reason, for a range that is none; its text is then not shown.
  const auto add = [&](const std::string& range, const std::string& from) {
    if (!rangeCharacters(range)) {
      need.unknown = from + ": engines.node bir sürüm aralığının tutamayacağı karakterler içeriyor";
      return false;
    }
    if (!range.empty() &&
        std::find(need.ranges.begin(), need.ranges.end(), range) == need.ranges.end()) {
      need.ranges.push_back(range);
    }
    return true;
  };
  // package.json's own engine is checked before any npm call is made.
  if (!add(read.manifest.engine, "package.json")) return need;
  for (const auto& [name, wanted] : read.manifest.dependencies) {
    const auto arg = registryArgument(name, wanted);
    if (!arg) {
      // A name or range holding control characters gets a message that does not quote it.
      need.unknown = platform::hasControlCharacter(name + wanted)
                         ? "package.json'daki bir bağımlılık npm kayıt deposundan gelmiyor"
                         : name + " npm kayıt deposundan gelmiyor (" + wanted + ")";
      return need;
    }
    // Checked before each call, so no call starts once the shared time is spent.
    if (Clock::now() >= deadline) {
      need.unknown = "npm " + std::to_string(limit.count() / 1000) + " saniyede yanıt vermedi";
      return need;
    }
    const runResult r =
        run({"npm", "view", *arg, "version", "engines", "--json"}, dir, {}, left(deadline), {sink});
    if (!r.ok) {
      need.unknown = name + ": " + npmFailure(r);
      return need;
    }
    const auto engine = newestEngine(r.stdout);
    if (!engine) {
      need.unknown = name + ": npm'in yanıtı okunamadı";
      return need;
    }
    if (!add(*engine, name)) return need;
  }
  // Ranges are parsed only after all are gathered, and the first one that fails is reported.
  for (const auto& range : need.ranges) {
    if (!parseRange(range)) {
      need.unknown = "\"" + range + "\" bir sürüm aralığı olarak okunamadı";
      return need;
    }
  }
  return need;
}

releaseList findNodeReleases(std::string_view arch, std::chrono::milliseconds limit,
                             const platform::ProgressSink& sink) {
  releaseList list;
  const runResult r = run({"npm", "view", "node-linux-" + std::string(arch), "versions", "--json"},
                          {}, {}, limit, {sink});
  if (!r.ok) {
    list.error = npmFailure(r);
    return list;
  }
  // An empty array yields no versions and no error; that case is left to the caller.
  auto versions = parseVersionList(r.stdout);
  if (!versions) {
    list.error = "npm'in yanıtı okunamadı";
    return list;
  }
  list.versions = std::move(*versions);
  return list;
}

std::optional<SemVer> nodeVersionAt(const std::optional<std::string>& bin) {
  // Without bin, "node" is found through PATH.
  const std::string node = bin ? platform::joinPath(*bin, "node") : "node";
  const runResult r = run({node, "--version"}, {}, {}, kVersionLimit);
  if (!r.ok) return std::nullopt;
  return parseSemVer(r.stdout);
}

// A failed uname gives "", which nodeArch maps to nullopt.
std::string machineName() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.machine;
}
