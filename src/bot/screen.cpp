// Lists and closes GNU screen sessions, types into them and reads their windows.
#include "bot/screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sys/text.h"
#include "tui/keys.h"
#include "tui/style.h"

namespace {

constexpr std::chrono::seconds kScreenLimit{15};

// The state in the parenthesised fields after the identifier: "(Detached)", "(Multi,
// attached)", "(Dead ???)"; a date in parentheses names none.
std::string stateOf(std::string_view rest) {
  std::string state;
  for (auto open = rest.find('('); open != std::string_view::npos; open = rest.find('(', open)) {
    const auto close = rest.find(')', open);
    std::string field(
        rest.substr(open + 1, close == std::string_view::npos ? rest.npos : close - open - 1));
    for (char& c : field) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (field.find("dead") != std::string::npos) {
      state = "dead";
    } else if (field.find("detached") != std::string::npos) {
      state = "detached";
    } else if (field.find("attached") != std::string::npos) {
      state = "attached";
    }
    if (close == std::string_view::npos) break;
    open = close;
  }
  return state;
}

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
                                     std::string(field.substr(dot + 1)), std::string(field),
                                     stateOf(line.substr(end))});
  }
  return sessions;
}

std::vector<screenSession> listSessions() {
  // screen -ls exits non-zero even when it lists sessions; only its output counts.
  return parseSessions(run({"screen", "-ls"}, {}, {}, kScreenLimit).stdout);
}

std::optional<std::string> listingFailure(const runResult& result) {
  if (result.exitCode != 124 && result.exitCode != 127 && result.exitCode != -1) {
    for (const auto& raw : platform::splitLines(result.stdout)) {
      const std::string_view line = platform::trimView(raw);
      if (line.rfind("No Sockets found in ", 0) == 0) return std::nullopt;
      const auto space = line.find(' ');
      if (space != std::string_view::npos && space > 0 &&
          platform::parseInt64(line.substr(0, space)) &&
          (line.substr(space).rfind(" Socket in ", 0) == 0 ||
           line.substr(space).rfind(" Sockets in ", 0) == 0)) {
        return std::nullopt;
      }
    }
  }
  return firstNonEmpty({platform::trim(result.stderr), platform::trim(result.stdout),
                        "screen -ls çıkış kodu " + std::to_string(result.exitCode)});
}

sessionListing listNamed(std::string_view name) {
  const runResult r = run({"screen", "-ls"}, {}, {}, kScreenLimit);
  sessionListing listing;
  listing.error = listingFailure(r);
  if (listing.error) return listing;
  for (auto& s : parseSessions(r.stdout)) {
    if (s.name == name) listing.sessions.push_back(std::move(s));
  }
  return listing;
}

bool sessionExistsByName(std::string_view sessionName) {
  for (const auto& s : listSessions()) {
    if (s.name == sessionName) return true;
  }
  return false;
}

std::vector<screenSession> sessionsNamed(std::string_view name) {
  std::vector<screenSession> named;
  for (auto& s : listSessions()) {
    if (s.name == name) named.push_back(std::move(s));
  }
  return named;
}

bool killSession(const std::string& target) {
  bool ok = run({"screen", "-S", target, "-X", "quit"}, {}, {}, kScreenLimit).ok;
  pauseFor(std::chrono::milliseconds(500));
  return ok;
}

bool closeSessionsNamed(std::string_view name) {
  // screen takes -S loosely (a prefix, a pid alone); a label of a fresh listing is exact.
  const std::vector<screenSession> named = sessionsNamed(name);
  if (named.empty()) return true;
  for (const auto& s : named) {
    if (s.state == "dead") {
      run({"screen", "-wipe", s.label}, {}, {}, kScreenLimit);
    } else {
      killSession(s.label);
    }
  }
  return sessionsNamed(name).empty();
}

std::vector<std::string> stuffPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    platform::decodeUtf8(text, next);  // one character, or one stray byte
    const std::string escaped = stuffText(text.substr(i, next - i));
    if (!piece.empty() && piece.size() + escaped.size() > kStuffPiece) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
    piece += escaped;
    i = next;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

runResult typeInto(const screenSession& session, std::string_view text) {
  // The shell takes a control character as an editing key (^U erases the line typed so far):
  // none is ever typed, but the line feed that ends the text.
  const std::string_view body =
      !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
  if (platform::hasControlCharacter(body)) {
    return {false, 1, "", "Kontrol karakteri içeren bir satır oturuma yazılmaz."};
  }
  runResult last{true, 0, "", ""};
  for (const auto& piece : stuffPieces(text)) {
    last = run({"screen", "-S", session.label, "-X", "stuff", piece}, {}, {}, kScreenLimit);
    if (!last.ok) break;
  }
  return last;
}

std::vector<std::string> windowTail(std::string_view copy, std::size_t maxLines) {
  std::vector<std::string> lines;
  for (const auto& raw : platform::splitLines(copy)) {
    // screen 4 writes one byte a cell: Latin-1 for U+0080 to U+00FF (ç, ö, ü), the low byte
    // of anything beyond. A byte that is not UTF-8 is therefore read as Latin-1.
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
      const std::size_t at = i;
      const auto c = platform::decodeUtf8(raw, i);
      platform::appendUtf8(text, c ? *c : char32_t(static_cast<unsigned char>(raw[at])));
    }
    std::string line = platform::printableText(text);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!platform::trimView(line).empty()) lines.push_back(std::move(line));
  }
  if (lines.size() > maxLines) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(maxLines));
  return lines;
}

std::vector<std::string> sessionTail(const screenSession& session, std::size_t maxLines) {
  // The screen server writes the copy; a folder only we can enter keeps it private.
  char folder[] = "/tmp/tavlon-window.XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string file = std::string(folder) + "/copy";
  std::string copy;
  if (run({"screen", "-S", session.label, "-p", "0", "-X", "hardcopy", file}, {}, {}, kScreenLimit)
          .ok) {
    // The server writes it after the request has returned: wait until it stops growing.
    struct stat st {};
    off_t seen = -1;
    for (int i = 0; i < 40; ++i) {
      pauseFor(std::chrono::milliseconds(50));
      if (stat(file.c_str(), &st) == 0 && st.st_size > 0 && st.st_size == seen) break;
      seen = stat(file.c_str(), &st) == 0 ? st.st_size : -1;
    }
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) copy.append(buf, n);
      std::fclose(f);
    }
  }
  std::remove(file.c_str());
  rmdir(folder);
  return windowTail(copy, maxLines);
}

std::string startLine(std::string_view dir, std::optional<std::string_view> runtimeBin) {
  // Single quotes keep everything literal; a quote itself ends the word, is escaped, and
  // opens a new one.
  const auto quoted = [](std::string_view text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  };
  std::string line = "cd " + quoted(dir) + " && ";
  if (runtimeBin) line += "PATH=" + quoted(*runtimeBin) + ":\"$PATH\" ";
  return line + "npm start\n";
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
