// The bot's kept Node.js choice: a few "key: value" lines in the install folder, read by
// everything that runs the bot and written once by the install.
#include "bot/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "tui/style.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "# The Node.js this bot runs under, kept by tavlon.";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The line that ignores the file at the repository's top, once in exclude's text.
std::optional<std::string> excludeWith(std::string_view text) {
  const std::string line = std::string("/") + kRuntimeFile;
  for (const auto& l : platform::splitLines(text)) {
    if (platform::trimView(l) == line) return std::nullopt;
  }
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + line + "\n";
}

}  // namespace

std::string runtimeRecordText(const botRuntimeRecord& record) {
  std::string out = std::string(kHeader) + "\n";
  out += "node: " + (record.runtime.empty() ? std::string("system") : record.runtime) + "\n";
  out += std::string("known: ") + (record.known ? "yes" : "no") + "\n";
  for (const auto& r : record.required) {
    if (!hasControl(r)) out += "required: " + r + "\n";
  }
  return out;
}

std::optional<botRuntimeRecord> parseRuntimeRecord(std::string_view text) {
  botRuntimeRecord record;
  bool node = false;
  for (const auto& raw : platform::splitLines(text)) {
    const std::string_view line = raw;
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "node") {
      node = true;
      if (value == "system") continue;
      if (value.empty() || value[0] != '/' || value.find(':') != value.npos || hasControl(value)) {
        return std::nullopt;
      }
      record.runtime = platform::cleanPath(value);
    } else if (key == "known") {
      record.known = value == "yes";
    } else if (key == "required") {
      record.required.emplace_back(value);
    }
  }
  if (!node) return std::nullopt;
  return record;
}

std::optional<botRuntimeRecord> readBotRuntime(const std::string& dir) {
  const auto file = platform::readRegularFile(platform::joinPath(dir, kRuntimeFile),
                                              kMaxRecordBytes, /*followLinks=*/false);
  if (file.status != platform::FileRead::Status::Ok) return std::nullopt;
  return parseRuntimeRecord(file.content);
}

std::optional<std::string> writeBotRuntime(const std::string& dir, const botRuntimeRecord& record) {
  if (auto failed = platform::replaceFile(dir, platform::joinPath(dir, kRuntimeFile),
                                          runtimeRecordText(record), 0644)) {
    return failed;
  }
  // A clone keeps its .git folder in place; anything else (no repository) needs no exclude.
  std::error_code ec;
  const std::string git = platform::joinPath(dir, ".git");
  if (!fs::is_directory(git, ec)) return std::nullopt;
  const std::string info = platform::joinPath(git, "info");
  fs::create_directories(info, ec);
  const std::string exclude = platform::joinPath(info, "exclude");
  const auto old = platform::readRegularFile(exclude, kMaxRecordBytes, false);
  if (old.status != platform::FileRead::Status::Ok &&
      !(old.status == platform::FileRead::Status::Failed && old.error == ENOENT)) {
    return exclude + ": " + (old.reason.empty() ? "okunamadı" : old.reason);
  }
  const auto updated = excludeWith(old.content);
  if (!updated) return std::nullopt;
  return platform::replaceFile(info, exclude, *updated, 0644);
}

std::optional<std::string> botRuntime(const std::string& dir) {
  const auto record = readBotRuntime(dir);
  if (!record || record->runtime.empty()) return std::nullopt;
  return platform::joinPath(record->runtime, "bin");
}

std::map<std::string, std::string> botRuntimeEnv(const std::string& dir) {
  const auto bin = botRuntime(dir);
  if (!bin) return {};
  const char* path = std::getenv("PATH");
  return {{"PATH", *bin + ":" + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")}};
}
