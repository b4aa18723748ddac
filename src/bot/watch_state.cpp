// The watcher's state file and its claim on a session.
#include "bot/watch_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "bot/lock.h"
#include "bot/proctree.h"
#include "bot/watch_rules.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/json.h"
#include "sys/text.h"

namespace {

// Reads at most 4096 bytes of a regular file; any status other than Ok is nullopt.
std::optional<std::string> readSmall(const std::string& path) {
  const platform::FileRead f = platform::readRegularFile(path, 4096, false);
  if (f.status != platform::FileRead::Status::Ok) return std::nullopt;
  return f.content;
}

// The folder when it is a real folder of this user that nobody else may enter.
bool privateFolder(const std::string& dir) {
  // lstat refuses a symlink in the folder's place. The mode test demands that no group or other
  // permission bit is set.
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The session name goes into the file name as it stands.
std::string stateFileOf(const std::string& folder, std::string_view session) {
  return folder + "/watch-" + std::string(session) + ".state";
}

std::string stopFileOf(const std::string& folder, std::string_view session) {
  return folder + "/stop-" + std::string(session);
}

// The start time in clock ticks from /proc; 0 when the process is gone or its stat cannot be
// parsed.
std::int64_t startTicksOf(int pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const auto stat = readSmall(base + "/stat");
  if (!stat) return 0;
  const auto entry = parseProcessEntry(*stat, "");
  return entry ? entry->startTicks : 0;
}

}  // namespace

// Writes the five keys parseState requires, with "-" for a last_exit that is not known.
std::string stateText(const WatchState& s) {
  return "pid " + std::to_string(s.pid) + "\nstart " + std::to_string(s.startTicks) +
         "\nrestarts " + std::to_string(s.restarts) + "\nlast_exit " +
         (s.lastExit ? std::to_string(*s.lastExit) : std::string("-")) + "\nlast_crash_at " +
         std::to_string(s.lastCrashAt) + "\n";
}

// Accepts only "key value" lines with non-negative numbers. A line without a space rejects the
// whole text. Unknown keys are skipped and are not counted. The trailing newline of stateText
// leaves no empty line to reject.
std::optional<WatchState> parseState(std::string_view text) {
  WatchState s;
  int seen = 0;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "last_exit" && value == "-") {
      ++seen;
      continue;
    }
    const auto n = platform::parseInt64(value);
    if (!n || *n < 0) return std::nullopt;
    if (key == "pid") {
      s.pid = static_cast<int>(*n);
    } else if (key == "start") {
      s.startTicks = *n;
    } else if (key == "restarts") {
      s.restarts = static_cast<int>(*n);
    } else if (key == "last_exit") {
      s.lastExit = static_cast<int>(*n);
    } else if (key == "last_crash_at") {
      s.lastCrashAt = *n;
    } else {
      continue;  // a key of a later version
    }
    ++seen;
  }
  // A positive pid is required, so a file with pid 0 never counts as a watcher.
  if (seen != 5 || s.pid <= 0) return std::nullopt;
  return s;
}

// A last_crash_at of 0 means that no crash happened and is written as null; no watcher at all is
// "null".
std::string watchJson(const std::optional<WatchState>& state) {
  if (!state) return "null";
  platform::json::Object o;
  o.number("pid", state->pid).number("restarts", state->restarts);
  o.maybe("last_exit", state->lastExit);
  if (state->lastCrashAt != 0) {
    o.number("last_crash_at", state->lastCrashAt);
  } else {
    o.null("last_crash_at");
  }
  return o.str();
}

std::string watchLine(const std::optional<WatchState>& state) {
  if (!state) return "İzleyen: yok";
  std::string line = "İzleyen: pid " + std::to_string(state->pid) + ", " +
                     std::to_string(state->restarts) + " yeniden başlatma";
  if (state->lastCrashAt != 0) {
    const std::time_t t = static_cast<std::time_t>(state->lastCrashAt);
    std::tm tm{};
    char at[32];
    // If the time cannot be converted or formatted, the line keeps the crash with an empty time.
    if (localtime_r(&t, &tm) == nullptr ||
        std::strftime(at, sizeof at, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
      at[0] = '\0';
    }
    line += "; son çökme " + std::string(at) + ", " + exitDescription(state->lastExit);
  }
  return line;
}

// An existing folder makes mkdir fail harmlessly; only the ownership and mode test decides.
std::optional<std::string> runtimeFolder() {
  const std::string dir = lockPlace().folder;
  mkdir(dir.c_str(), 0700);
  if (!privateFolder(dir)) return std::nullopt;
  return dir;
}

std::optional<WatchState> liveWatch(std::string_view session) {
  const auto folder = runtimeFolder();
  if (!folder) return std::nullopt;
  const auto text = readSmall(stateFileOf(*folder, session));
  auto state = text ? parseState(*text) : std::nullopt;
  // A watcher that died without cleaning up, or a pid since reused, is no watcher.
  if (state && startTicksOf(state->pid) == state->startTicks) return state;
  return std::nullopt;
}

void markStopped(std::string_view session) {
  const auto folder = runtimeFolder();
  if (!folder) return;
  // A token no earlier mark has: this process and the moment, as a start's marker is made.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Only inequality with an earlier mark matters to readers of stopMark, never the token's
  // contents.
  const std::string token =
      std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "\n";
  (void)platform::replaceFile(*folder, stopFileOf(*folder, session), token, 0600);
}

std::string stopMark(std::string_view session) {
  const auto folder = runtimeFolder();
  // An unusable folder and a missing file both give "", the same as no stop so far.
  if (!folder) return {};
  return readSmall(stopFileOf(*folder, session)).value_or("");
}

WatchClaim::WatchClaim(WatchClaim&& other) noexcept
    : fd_(other.fd_), stateFile_(std::move(other.stateFile_)) {
  // The moved-from claim gets -1, so its destructor neither unlinks nor closes.
  other.fd_ = -1;
}

WatchClaim::~WatchClaim() {
  if (fd_ < 0) return;
  // Unlinked before the lock is released, so a watcher that claims the session afterwards never
  // loses its new state file to this one.
  unlink(stateFile_.c_str());
  close(fd_);
}

bool WatchClaim::publish(const WatchState& state) const {
  const std::string dir = stateFile_.substr(0, stateFile_.rfind('/'));
  // replaceFile's optional holds an error, so no value means the state was written.
  return !platform::replaceFile(dir, stateFile_, stateText(state), 0600).has_value();
}

ClaimResult claimSession(std::string_view session) {
  ClaimResult result;
  const auto folder = runtimeFolder();
  if (!folder) {
    result.error = "Çalışma dizini kullanılamıyor: " + lockPlace().folder;
    return result;
  }
  const std::string lock = *folder + "/watch-" + std::string(session) + ".lock";
  // O_NOFOLLOW refuses a symlink planted at the lock's path.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = "Kilit dosyası açılamadı: " + lock;
    return result;
  }
  // An open file description lock: it goes with the descriptor, so with the process, and is
  // never inherited by the programs the watcher starts (the descriptor is close-on-exec).
  struct flock whole {};
  // The zeroed l_start and l_len cover the whole file. F_OFD_SETLK fails at once rather than
  // waiting for the other holder.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    close(fd);
    // A failed lock leaves error empty, which watchBot reads as another watcher. otherPid is -1
    // when that watcher's state is missing or stale.
    const auto other = liveWatch(session);
    result.otherPid = other ? other->pid : -1;
    return result;
  }
  // The locked descriptor's ownership passes to the claim; the state file appears only at its
  // first publish.
  result.claim.emplace(fd, stateFileOf(*folder, session));
  return result;
}

std::int64_t ownStartTicks() { return startTicksOf(static_cast<int>(getpid())); }
