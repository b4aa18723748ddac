// Lists and closes GNU screen sessions, and builds the text typed into one.
#include "screen.h"

#include <chrono>
#include <thread>

#include "platform/text.h"
#include "spawn.h"

namespace {
constexpr std::chrono::seconds kScreenLimit{15};
}  // namespace

std::vector<screenSession> parseSessions(std::string_view listing) {
  std::vector<screenSession> sessions;
  while (!listing.empty()) {
    auto eol = listing.find('\n');
    std::string_view line = platform::trimView(listing.substr(0, eol));
    listing.remove_prefix(eol == std::string_view::npos ? listing.size() : eol + 1);
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    // The first field ends at the first white space; trimming left none at either end.
    std::size_t end = 0;
    while (end < line.size()) {
      std::size_t next = end;
      auto c = platform::decodeUtf8(line, next);
      if (c && platform::isUnicodeSpace(*c)) break;
      end = next;
    }
    std::string_view field = line.substr(0, end);
    auto dot = field.find('.');
    if (dot == std::string_view::npos) continue;
    sessions.push_back(screenSession{std::string(field.substr(0, dot)),
                                     std::string(field.substr(dot + 1)), std::string(field)});
  }
  return sessions;
}

std::vector<screenSession> listSessions() {
  // screen -ls exits non-zero even when it lists sessions; only its output counts.
  return parseSessions(run({"screen", "-ls"}, {}, {}, kScreenLimit).stdout);
}

bool sessionExistsByName(std::string_view sessionName) {
  for (const auto& s : listSessions()) {
    if (s.name == sessionName) return true;
  }
  return false;
}

bool killSession(const std::string& target) {
  bool ok = run({"screen", "-S", target, "-X", "quit"}, {}, {}, kScreenLimit).ok;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return ok;
}

std::string startLine(std::string_view dir) {
  std::string line = "cd '";
  for (char c : dir) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += "' && npm start\n";
  return line;
}

std::string stuffText(std::string_view text) {
  // screen's stuff reads backslash escapes, ^X control characters and $VAR expansions in its
  // argument; escaped, those three characters come through as themselves.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '^' || c == '$') out += '\\';
    out += c;
  }
  return out;
}
