// The bot's log file: its place, its rotation and reading its end as plain lines.
#include "bot/botlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bot/watch_rules.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/termtext.h"
#include "sys/text.h"

namespace {

constexpr std::uint64_t kLogLimit = 10 * 1024 * 1024;
constexpr std::chrono::seconds kScreenLimit{15};
constexpr int kOldLogs = 3;
// The most of a log read back at once: its limit and what a minute may add.
constexpr std::size_t kMaxRead = 16 * 1024 * 1024;
// The first read from a log's end, which holds a few hundred lines of a bot's output.
constexpr std::uint64_t kFirstRead = 64 * 1024;

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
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

// The plain text of the end of the log at path, from the start of a line: the last
// kFirstRead bytes first, then four times as many each time until enough holds for the text, the
// file's start is reached or kMaxRead bytes are read. nullopt when path holds no regular file
// (a link is not followed, a FIFO not waited on).
// The regular file at path, a link not followed.
std::optional<struct stat> fileAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// Whether process pid has the file open.
bool holdsOpen(int pid, const struct stat& file) {
  DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (fds == nullptr) return false;
  bool held = false;
  for (const dirent* e; !held && (e = readdir(fds)) != nullptr;) {
    struct stat st {};
    // Each entry stands for the open file itself: stat goes through it.
    held = e->d_name[0] != '.' && fstatat(dirfd(fds), e->d_name, &st, 0) == 0 &&
           st.st_dev == file.st_dev && st.st_ino == file.st_ino;
  }
  closedir(fds);
  return held;
}

std::optional<std::string> plainLogEnd(const std::string& path,
                                       const std::function<bool(std::string_view)>& enough) {
  const platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string plain;
  for (std::uint64_t want = kFirstRead;; want *= 4) {
    const std::size_t take =
        static_cast<std::size_t>(std::min({size, want, std::uint64_t(kMaxRead)}));
    std::string raw(take, '\0');
    std::size_t got = 0;
    while (got < take) {
      const ssize_t n =
          pread(fd.get(), raw.data() + got, take - got, static_cast<off_t>(size - take + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    raw.resize(got);
    const bool last = take == size || take == kMaxRead || got < take;
    std::string_view text = raw;
    // Read from the middle, the first line is a part of one: the filter starts at a line's start.
    if (take < size) {
      const auto eol = text.find('\n');
      text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    }
    plain = platform::plainTerminalText(text);
    if (last || enough(plain)) return plain;
  }
}

// The lines of plain text, as lastLines counts them: a final '\n' starts no new line.
std::size_t lineCount(std::string_view plain) {
  if (plain.empty()) return 0;
  const std::size_t end = plain.back() == '\n' ? plain.size() - 1 : plain.size();
  return static_cast<std::size_t>(
             std::count(plain.begin(), plain.begin() + std::ptrdiff_t(end), '\n')) +
         1;
}

// The older file's text followed by the current one's, the older's last line ended.
std::string afterOlder(const std::string& older, const std::string& current) {
  return older + (older.empty() || older.back() == '\n' ? "" : "\n") + current;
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
  if (!platform::makePrivateFolders(dir))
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

bool rotateSessionLog(const screenSession& session, std::uint64_t limit) {
  const std::string path = botLogPath(session.name);
  const bool rotated = rotateLog(path, limit);
  const auto server = platform::parseInt64(session.pid);
  if (!server || *server <= 1) return rotated;
  const int pid = static_cast<int>(*server);
  if (const auto current = fileAt(path); current && holdsOpen(pid, *current)) return rotated;
  bool writesMoved = false;
  for (int k = 1; k <= kOldLogs && !writesMoved; ++k) {
    const auto moved = fileAt(path + "." + std::to_string(k));
    writesMoved = moved && holdsOpen(pid, *moved);
  }
  // A session that keeps no log (its log turned off, or started without one) is left so; screen
  // is never sent to a path that holds no file of the user.
  if (!writesMoved || createPrivate(path)) return rotated;
  // Both in one request: no output of the window is read between them, so none is lost. A
  // request screen did not act on is made again at the next check.
  run({"screen", "-S", session.label, "-p", "0", "-X", "eval", "log off", "log on"}, {}, {},
      kScreenLimit);
  return rotated;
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
  const auto current =
      plainLogEnd(path, [n](std::string_view plain) { return lineCount(plain) >= n; });
  if (!current) return std::nullopt;
  std::string text = *current;
  if (const std::size_t have = lineCount(text); have < n) {
    // The log has fewer since it was rotated: the rest is the older file's end.
    const std::size_t more = n - have;
    if (const auto older = plainLogEnd(
            path + ".1", [more](std::string_view plain) { return lineCount(plain) >= more; })) {
      text = afterOlder(*older, text);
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
  const std::string path = botLogPath(session.name);
  const auto enough = [](std::size_t want) {
    return [want](std::string_view plain) { return tailLines(plain, want).size() >= want; };
  };
  const auto current = plainLogEnd(path, enough(n));
  std::vector<std::string> lines = current ? tailLines(*current, n) : std::vector<std::string>{};
  // Just after a rotation the log holds little or nothing: the older file's end comes first,
  // as logTail reads it. The window is no stand-in while there is a log: a spinner's clean-up
  // may have erased the bot's last words there.
  if (lines.size() < n) {
    if (const auto older = plainLogEnd(path + ".1", enough(n - lines.size()))) {
      lines = tailLines(afterOlder(*older, current.value_or("")), n);
    }
  }
  if (!lines.empty()) return lines;
  return sessionTail(session, n);
}
