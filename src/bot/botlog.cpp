// The bot's log file: its place, its rotation and reading its end as plain lines.
#include "bot/botlog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bot/watch_rules.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/termtext.h"
#include "sys/text.h"

namespace {

constexpr std::uint64_t kLogLimit = 10 * 1024 * 1024;
constexpr int kOldLogs = 3;
// The most of a log read back at once: its limit and what a minute may add.
constexpr std::size_t kMaxRead = 16 * 1024 * 1024;

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

bool makeFolders(const std::string& dir) {
  // Each missing level private to the user; existing ones are left as they are.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size of the regular file at path, a link not followed; 0 for anything else.
std::uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? static_cast<std::uint64_t>(st.st_size)
             : 0;
}

// What stands at path when it is not a file of its own: "sembolik bağlantı", "FIFO", ...
std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "sembolik bağlantı";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISDIR(mode)) return "dizin";
  if (S_ISSOCK(mode)) return "soket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "aygıt";
  return "bilinmeyen türde";
}

// Why a log of this kind and owner is not used; nullopt for a regular file of the user.
std::optional<std::string> refusal(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    return "Günlük tutulmuyor: " + path + " normal bir dosya değil (" + kindOf(st.st_mode) + ")";
  }
  if (st.st_uid != geteuid()) {
    return "Günlük tutulmuyor: " + path + " başka bir kullanıcının (uid " +
           std::to_string(st.st_uid) + ")";
  }
  return std::nullopt;
}

// Opens path for appending, creating it with mode 600; a file screen made meanwhile with the
// umask's mode is narrowed to 600 too. Only a regular file of the user is taken: a link is
// never followed, and a FIFO is neither waited on nor written. The reason when it is not.
std::optional<std::string> createPrivate(const std::string& path) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW gives ELOOP for a link, O_NONBLOCK ENXIO for a FIFO nobody reads.
    if (lstat(path.c_str(), &st) == 0) {
      if (auto why = refusal(path, st)) return why;
    }
    return "Günlük dosyası açılamadı: " + path + ": " + std::strerror(error);
  }
  std::optional<std::string> why;
  if (fstat(fd, &st) != 0) {
    why = "Günlük dosyası açılamadı: " + path + ": " + std::strerror(errno);
  } else if (auto refused = refusal(path, st)) {
    why = refused;
  } else if (fchmod(fd, 0600) != 0) {
    why = "Günlük dosyası açılamadı: " + path + ": " + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

std::optional<std::string> plainLog(const std::string& path) {
  using Status = platform::FileRead::Status;
  // Only the end is wanted: a log far past its limit is read from kMaxRead before its end.
  const std::uint64_t size = sizeOf(path);
  if (size > kMaxRead) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return std::nullopt;
    std::string text(kMaxRead, '\0');
    const bool ok = fseeko(f, static_cast<off_t>(size - kMaxRead), SEEK_SET) == 0;
    text.resize(ok ? std::fread(text.data(), 1, text.size(), f) : 0);
    std::fclose(f);
    return platform::plainTerminalText(text);
  }
  const platform::FileRead file = platform::readRegularFile(path, kMaxRead, false);
  if (file.status != Status::Ok) return std::nullopt;
  return platform::plainTerminalText(file.content);
}

}  // namespace

std::string botLogPath(std::string_view session) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string base = state != nullptr && state[0] == '/'
                               ? std::string(state)
                               : platform::joinPath(homeDir(), ".local/state");
  return platform::joinPath(platform::joinPath(base, "tavlon"), std::string(session) + ".log");
}

std::uint64_t logLimit() {
  if (const char* test = std::getenv("TAVLON_TEST_LOG_LIMIT")) {
    if (const auto n = platform::parseInt64(test); n && *n > 0) return std::uint64_t(*n);
  }
  return kLogLimit;
}

std::string screenLogfileArg(std::string_view path) {
  std::string out;
  for (const char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::optional<std::string> prepareLog(const std::string& path, std::uint64_t limit) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!makeFolders(dir))
    return "Günlük dizini oluşturulamadı: " + dir + ": " + std::strerror(errno);
  rotateLog(path, limit);
  return createPrivate(path);
}

bool rotateLog(const std::string& path, std::uint64_t limit) {
  // Only a regular file is the log: a link, a FIFO or a folder at its path is left alone.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) <= limit) {
    return false;
  }
  for (int k = kOldLogs - 1; k >= 1; --k) {
    std::rename((path + "." + std::to_string(k)).c_str(),
                (path + "." + std::to_string(k + 1)).c_str());
  }
  if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) return false;
  createPrivate(path);
  return true;
}

std::vector<std::string> tailLines(std::string_view plain, std::size_t n) {
  std::vector<std::string> lines;
  for (std::string_view rest = plain; !rest.empty();) {
    const auto eol = rest.find('\n');
    std::string line(rest.substr(0, eol));
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    line.erase(line.find_last_not_of(" \t") + 1);
    if (platform::trimView(line).empty()) continue;
    // The watcher's question to the shell and its answer are not the bot's words.
    if (line.find(kExitMark) != std::string::npos) continue;
    lines.push_back(std::move(line));
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(n));
  return lines;
}

std::optional<std::vector<std::string>> logTail(const std::string& path, std::size_t n) {
  const auto current = plainLog(path);
  if (!current) return std::nullopt;
  std::string text = *current;
  if (platform::lastLines(text, n).dropped == 0) {
    if (const auto older = plainLog(path + ".1")) {
      text = *older + (older->empty() || older->back() == '\n' ? "" : "\n") + text;
    }
  }
  const platform::LastLines last = platform::lastLines(text, n);
  std::vector<std::string> lines;
  for (std::string_view rest = last.text; !rest.empty();) {
    const auto eol = rest.find('\n');
    lines.emplace_back(rest.substr(0, eol));
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
  }
  return lines;
}

std::vector<std::string> sessionLastLines(const screenSession& session, std::size_t n) {
  if (const auto plain = plainLog(botLogPath(session.name))) {
    std::vector<std::string> lines = tailLines(*plain, n);
    if (!lines.empty()) return lines;
  }
  return sessionTail(session, n);
}
