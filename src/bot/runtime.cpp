// The bot's kept Node.js choice: a few "key: value" lines in the install folder, read by
// everything that runs the bot and written once by the install.
#include "bot/runtime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "sys/file.h"
#include "sys/heldpath.h"
#include "sys/path.h"
#include "sys/text.h"
#include "tui/style.h"

namespace {

namespace fs = std::filesystem;

// Written as the first line; parseRuntimeRecord skips lines that begin with '#', so the header
// never counts as a key.
constexpr std::string_view kHeader = "# The Node.js this bot runs under, kept by tavlon.";
// Caps both the record read and the .git/info/exclude read; a larger exclude file makes
// writeBotRuntime fail rather than be rewritten.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// A version's name as the install makes the runtime's folder: "22.12.0", "23.0.0-rc.1".
bool versionName(std::string_view name) {
  // A leading digit keeps "." and ".." out, and '/' is never allowed, so the name cannot climb out
  // of or below the runtime root: "22.12.0" passes, "v22" and "../x" fail.
  if (name.empty() || name[0] < '0' || name[0] > '9') return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

// The line that ignores the file at the repository's top, once in exclude's text.
std::optional<std::string> excludeWith(std::string_view text) {
  // The leading '/' anchors the pattern to the repository's top, so a file of that name in a
  // subfolder stays tracked.
  const std::string line = std::string("/") + kRuntimeFile;
  for (const auto& l : platform::splitLines(text)) {
    // Lines are compared trimmed, so an entry with stray spaces still counts; nullopt tells the
    // caller nothing needs writing.
    if (platform::trimView(l) == line) return std::nullopt;
  }
  std::string out(text);
  // Without this, the new line would be glued onto an unterminated last line and the exclude would
  // not match.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + line + "\n";
}

// The record kept in dir; nullopt, with an empty reason, when there is none, with the reason
// when a file is there that is none.
std::optional<botRuntimeRecord> readRecord(const std::string& dir, std::string& reason) {
  const std::string path = platform::joinPath(dir, kRuntimeFile);
  const auto file = platform::readRegularFile(path, kMaxRecordBytes, /*followLinks=*/false);
  using Status = platform::FileRead::Status;
  // A missing file is the only silent case: nullopt with reason left empty.
  if (file.status == Status::Failed && file.error == ENOENT) return std::nullopt;
  if (file.status == Status::Ok) {
    if (auto record = parseRuntimeRecord(file.content)) return record;
    reason = path + " okunamadı: botun Node.js kaydı değil";
  } else if (file.status == Status::Failed) {
    reason = path + " okunamadı: " + file.reason;
  } else if (file.status == Status::NotRegular) {
    reason = path + " okunamadı: düzenli bir dosya değil";
  } else {
    reason = path + " okunamadı: çok büyük";
  }
  return std::nullopt;
}

}  // namespace

std::string runtimeRecordText(const botRuntimeRecord& record) {
  std::string out = std::string(kHeader) + "\n";
  // An empty runtime is written as "system", which parseRuntimeRecord turns back into an empty
  // runtime.
  out += "node: " + (record.runtime.empty() ? std::string("system") : record.runtime) + "\n";
  out += std::string("known: ") + (record.known ? "yes" : "no") + "\n";
  for (const auto& r : record.required) {
    // A range holding a control character such as a newline would split into extra lines, so it is
    // dropped, not written.
    if (!platform::hasControlCharacter(r)) out += "required: " + r + "\n";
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
    // Any non-comment line without ": " rejects the whole text, not just that line.
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "node") {
      node = true;
      if (value == "system") continue;
      if (value.empty() || value[0] != '/' || value.find(':') != value.npos ||
          platform::hasControlCharacter(value)) {
        return std::nullopt;
      }
      record.runtime = platform::cleanPath(value);
    } else if (key == "known") {
      // Anything but exactly "yes" reads as false; keys other than these three are ignored.
      record.known = value == "yes";
    } else if (key == "required") {
      record.required.emplace_back(value);
    }
  }
  // Text with known or required lines but no node line is still not a record.
  if (!node) return std::nullopt;
  return record;
}

std::optional<botRuntimeRecord> readBotRuntime(const std::string& dir) {
  std::string ignored;
  // The reason is dropped, so an unreadable file and a missing one look the same here.
  return readRecord(dir, ignored);
}

std::optional<std::string> writeBotRuntime(const std::string& dir, const botRuntimeRecord& record) {
  // The record is kept first; if that fails, git's exclude is never touched.
  if (auto failed = platform::replaceFile(dir, platform::joinPath(dir, kRuntimeFile),
                                          runtimeRecordText(record), 0644)) {
    return failed;
  }
  // A clone keeps its .git folder in place; anything else (no repository) needs no exclude.
  std::error_code ec;
  const std::string git = platform::joinPath(dir, ".git");
  // An error from the check counts as no repository, and the write succeeds.
  if (!fs::is_directory(git, ec)) return std::nullopt;
  const std::string info = platform::joinPath(git, "info");
  // Errors are ignored here; if the folder is missing, the read or the replace below reports it.
  fs::create_directories(info, ec);
  const std::string exclude = platform::joinPath(info, "exclude");
  const auto old = platform::readRegularFile(exclude, kMaxRecordBytes, false);
  if (old.status != platform::FileRead::Status::Ok &&
      !(old.status == platform::FileRead::Status::Failed && old.error == ENOENT)) {
    return exclude + ": " + (old.reason.empty() ? "okunamadı" : old.reason);
  }
  const auto updated = excludeWith(old.content);
  // Already listed: nothing is rewritten and the write counts as a success.
  if (!updated) return std::nullopt;
  return platform::replaceFile(info, exclude, *updated, 0644);
}

std::string runtimeRoot(std::optional<std::string_view> xdgDataHome, std::string_view home) {
  std::string base;
  if (xdgDataHome && !xdgDataHome->empty() && (*xdgDataHome)[0] == '/') {
    base = std::string(*xdgDataHome);
  } else {
    // Example: XDG_DATA_HOME unset and HOME "/home/u" give "/home/u/.local/share/tavlon/node"; an
    // empty HOME falls back to "/root".
    base = platform::joinPath(home.empty() ? std::string_view("/root") : home, ".local/share");
  }
  return platform::joinPath(base, "tavlon/node");
}

std::string runtimeRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  return runtimeRoot(xdg != nullptr ? std::optional<std::string_view>(xdg) : std::nullopt,
                     home != nullptr ? home : "");
}

std::optional<std::string> runtimeRefusal(const std::string& folder) {
  const std::string root = runtimeRoot();
  const std::string clean = platform::cleanPath(folder);
  const auto slash = clean.rfind('/');
  // Example: with that root, ".../tavlon/node/22.12.0/" cleans to a parent equal to root and the
  // name "22.12.0", so it passes; ".../node/x/22.12.0" has the wrong parent and is refused.
  if (slash == std::string::npos || clean.substr(0, slash) != root ||
      !versionName(std::string_view(clean).substr(slash + 1))) {
    return clean + " bu kullanıcının Node.js dizininde (" + root + ") değil";
  }
  struct stat entry {};
  // The loop ends on bin/node, so entry as S_ISREG reads it is the one passed for the node itself.
  for (const std::string& path : {clean, clean + "/bin", clean + "/bin/node"}) {
    if (auto why = platform::notOwnedReason(path, entry)) return why;
  }
  if (!S_ISREG(entry.st_mode)) return clean + "/bin/node bir dosya değil";
  return std::nullopt;
}

BotRuntime botRuntime(const std::string& dir) {
  BotRuntime out;
  std::string reason;
  const auto record = readRecord(dir, reason);
  // Set even when no record came back, so a file that is present but unreadable reports an error.
  if (!reason.empty()) out.error = reason;
  // The system's node leaves bin nullopt and no error.
  if (!record || record->runtime.empty()) return out;
  if (auto why = runtimeRefusal(record->runtime)) {
    out.error = why;
    return out;
  }
  out.bin = platform::joinPath(record->runtime, "bin");
  return out;
}

std::map<std::string, std::string> runtimeEnv(const std::optional<std::string>& bin) {
  if (!bin) return {};
  const char* path = std::getenv("PATH");
  // An unset PATH still gets a default search list after bin, so commands outside the runtime stay
  // reachable.
  return {{"PATH", *bin + ":" + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")}};
}
