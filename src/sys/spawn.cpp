// Runs external programs without a shell: both output pipes of the child drained with poll,
// the child reaped and held to its time limit, every outcome folded into one runResult. The
// child's start is in spawn_exec.cpp, the register of the running children in spawn_stop.cpp.
#include "sys/spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "sys/spawn_detail.h"
#include "sys/text.h"

namespace {

using namespace spawn_detail;

using Clock = std::chrono::steady_clock;

// How long output is still read after the child has ended while its descendants (git and npm
// leave helpers behind) hold the pipes open.
constexpr std::chrono::milliseconds kGrace{2000};
constexpr std::size_t kChunk = 64 * 1024;

// Asks for huge pages under [p, p + n): the first touch of fresh memory is what capture
// costs, and a huge page takes one fault where small ones take 512. Only a hint.
void hugePages(void* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = 2 << 20;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Collects one stream in blocks of their own mapping, so that growing never copies what was
// read, and hands it back as one string: each block is unmapped as soon as it is copied, so
// the peak stays near the size captured however large it gets.
class Capture {
 public:
  ~Capture() {
    for (auto& b : blocks_) munmap(b.data, kBlock);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  Capture() = default;
  /// At most n bytes are kept from here on.
  void limit(std::size_t n) { left_ = n; }

  void append(const char* data, std::size_t n) {
    n = std::min(n, left_);  // past the limit, what comes is dropped
    left_ -= n;
    // Small outputs (most commands) stay in the string; blocks start past a MiB.
    if (plain_ || (blocks_.empty() && small_.size() + n <= kSmall)) {
      small_.append(data, n);
      return;
    }
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().used == kBlock) {
        void* p = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
          // No mapping left: go on in one string, in order, and let it try to grow.
          small_ = take();
          plain_ = true;
          small_.append(data, n);
          return;
        }
        hugePages(p, kBlock);
        blocks_.push_back(Block{static_cast<char*>(p), 0});
      }
      Block& b = blocks_.back();
      std::size_t take = std::min(n, kBlock - b.used);
      std::memcpy(b.data + b.used, data, take);
      b.used += take;
      data += take;
      n -= take;
    }
  }

  std::string take() {
    if (blocks_.empty()) return std::move(small_);
    std::size_t total = small_.size();
    for (const auto& b : blocks_) total += b.used;
    std::string out;
    out.reserve(total);
    hugePages(out.data(), total);
    out.append(small_);
    small_ = std::string();
    for (auto& b : blocks_) {
      out.append(b.data, b.used);
      munmap(b.data, kBlock);
      b.data = nullptr;
    }
    blocks_.clear();
    return out;
  }

 private:
  static constexpr std::size_t kSmall = 1 << 20;
  static constexpr std::size_t kBlock = 8 << 20;
  struct Block {
    char* data;
    std::size_t used;
  };
  std::size_t left_ = SIZE_MAX;
  std::string small_;
  std::vector<Block> blocks_;
  bool plain_ = false;
};

struct Waited {
  bool reaped = false;
  int status = 0;
  Clock::time_point at;
};

bool tryReap(pid_t pid, Waited& w) {
  if (w.reaped) return true;
  for (;;) {
    pid_t r = waitpid(pid, &w.status, WNOHANG);
    if (r == pid) {
      w.reaped = true;
      w.at = Clock::now();
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

void reapBlocking(pid_t pid, Waited& w) {
  if (w.reaped) return;
  while (waitpid(pid, &w.status, 0) < 0 && errno == EINTR) {
  }
  w.reaped = true;
  w.at = Clock::now();
}

// The earlier of two wake-up times; nullopt stands for never.
std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

int pollMs(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

// Watches one started child: drains both pipes, reaps it, and acts on its time limit and on
// a stop request, until the pipes have closed (or stayed open for kGrace after the end).
class Supervisor {
 public:
  Supervisor(pid_t pid, Fd& out, Fd& err, std::optional<Clock::time_point> deadline,
             const runOptions& options)
      : pid_(pid),
        deadline_(deadline),
        options_(options),
        pidFd_(int(syscall(SYS_pidfd_open, pid, 0))) {
    fds_[0] = {out.get(), POLLIN, 0};
    fds_[1] = {err.get(), POLLIN, 0};
    fds_[2] = {pidFd_.get(), POLLIN, 0};
    fds_[3] = {options.interruptible ? stopFd() : -1, POLLIN, 0};
    fds_[4] = {options.cancelFd, POLLIN, 0};
    for (auto& sink : sinks_) sink.limit(options.keepBytes);
  }

  void watch() {
    std::vector<char> buffer(kChunk);
    for (;;) {
      if (!waited_.reaped && tryReap(pid_, waited_)) fds_[2].fd = -1;
      const bool pipesOpen = fds_[0].fd >= 0 || fds_[1].fd >= 0;
      if (waited_.reaped && (!pipesOpen || Clock::now() >= waited_.at + kGrace)) return;
      int ms = pollMs(nextWake());
      if (!waited_.reaped && pidFd_.get() < 0 && (ms < 0 || ms > 50)) ms = 50;
      if (poll(fds_, 5, ms) < 0 && errno != EINTR) {
        reapBlocking(pid_, waited_);
        return;
      }
      actOnTime();
      if (fds_[3].fd >= 0 && (fds_[3].revents & POLLIN) != 0) stopRequested();
      if (fds_[4].fd >= 0 && (fds_[4].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        // It stays readable: looked at once, it is put aside.
        fds_[4].fd = -1;
        cancelAt_ = Clock::now() + kGrace;
      }
      for (int i = 0; i < 2; ++i) drain(i, buffer);
      if (fds_[2].fd >= 0 && (fds_[2].revents & POLLIN) != 0 && tryReap(pid_, waited_)) {
        fds_[2].fd = -1;
      }
    }
  }

  bool timedOut() const {
    return killedAtLimit_ || (deadline_ && waited_.reaped && waited_.at >= *deadline_);
  }
  int status() const { return waited_.status; }
  std::string out() { return sinks_[0].take(); }
  std::string err() { return sinks_[1].take(); }

 private:
  std::optional<Clock::time_point> nextWake() const {
    std::optional<Clock::time_point> wake;
    if (waited_.reaped) wake = waited_.at + kGrace;
    if (!waited_.reaped && !killedAtLimit_) wake = earlier(wake, deadline_);
    if (!killSent_) wake = earlier(wake, killAt_);
    if (!waited_.reaped && !killAt_) wake = earlier(wake, cancelAt_);
    return wake;
  }

  // The time limit kills the group, or the child alone when it must not be interrupted; a
  // group that outlived its SIGTERM by kGrace gets SIGKILL.
  void actOnTime() {
    const auto now = Clock::now();
    if (!killedAtLimit_ && !waited_.reaped && deadline_ && now >= *deadline_) {
      kill(options_.interruptible ? -pid_ : pid_, SIGKILL);
      killedAtLimit_ = true;
    }
    if (killAt_ && !killSent_ && now >= *killAt_) {
      kill(-pid_, SIGKILL);
      killSent_ = true;
    }
    // A cancelled program that did not end within its grace is ended as on a stop request.
    if (cancelAt_ && !killAt_ && !waited_.reaped && now >= *cancelAt_) stopRequested();
  }

  // The group may already have had its SIGTERM from stopRunningChildren; one more does no
  // harm and covers a child that started just after the request.
  void stopRequested() {
    fds_[3].fd = -1;
    kill(-pid_, SIGTERM);
    killAt_ = Clock::now() + kGrace;
  }

  void drain(int i, std::vector<char>& buffer) {
    if (fds_[i].fd < 0 || (fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    ssize_t got = read(fds_[i].fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      fds_[i].fd = -1;
      return;
    }
    const std::string_view chunk(buffer.data(), std::size_t(got));
    sinks_[i].append(chunk.data(), chunk.size());
    if (options_.onLine) {
      if (auto line = lines_[i].feed(chunk)) options_.onLine(*line);
    }
  }

  pid_t pid_;
  std::optional<Clock::time_point> deadline_;
  const runOptions& options_;
  Fd pidFd_;  // readable once the child has ended; without it, poll wakes now and then
  struct pollfd fds_[5];
  Capture sinks_[2];
  LineWatch lines_[2];
  Waited waited_;
  bool killedAtLimit_ = false;
  std::optional<Clock::time_point> killAt_;  // after a stop request
  bool killSent_ = false;
  std::optional<Clock::time_point> cancelAt_;  // the end of a cancelled program's grace
};

}  // namespace

runResult foldOutcome(bool timedOut, bool exited, int waitStatus, int startErrno, std::string out,
                      std::string err) {
  runResult r;
  r.stdout = std::move(out);
  r.stderr = std::move(err);
  if (timedOut) {
    r.exitCode = 124;
    r.stderr = platform::trim(r.stderr + "\nKomut zaman aşımına uğradı.");
  } else if (exited && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0) {
    r.exitCode = WEXITSTATUS(waitStatus);
  } else if (exited && WIFSIGNALED(waitStatus)) {
    r.exitCode = -1;
  } else if (startErrno != 0 || !exited) {
    r.exitCode = 127;
    if (r.stderr.empty()) r.stderr = std::strerror(startErrno != 0 ? startErrno : ECHILD);
  } else {
    r.ok = true;
    r.exitCode = 0;
  }
  return r;
}

runResult run(const std::vector<std::string>& args, const std::string& dir,
              const std::map<std::string, std::string>& extraEnv, std::chrono::milliseconds timeout,
              const runOptions& options) {
  if (args.empty()) return runResult{false, 127, "", "Boş komut."};
  if (stopping()) return runResult{false, -1, "", ""};
  std::optional<Clock::time_point> deadline;
  if (timeout > std::chrono::milliseconds::zero()) deadline = Clock::now() + timeout;

  const ExecPlan plan(args, extraEnv);
  const EndingSignalGuard guard;
  Started child;
  startChild(plan, dir, options.dirFd, options.discardStdout, child);
  if (child.pid < 0) return foldOutcome(false, false, 0, child.startErrno, {}, {});
  const Registration registration(child.pid, options.interruptible);
  if (child.startErrno != 0) {
    Waited waited;
    reapBlocking(child.pid, waited);
    return foldOutcome(false, false, 0, child.startErrno, {}, {});
  }
  Supervisor supervisor(child.pid, child.out, child.err, deadline, options);
  supervisor.watch();
  // Whoever still writes into a pipe gets EPIPE instead of waiting for a reader.
  child.out.reset();
  child.err.reset();
  return foldOutcome(supervisor.timedOut(), true, supervisor.status(), 0, supervisor.out(),
                     supervisor.err());
}

void pauseFor(std::chrono::milliseconds duration) {
  const auto until = Clock::now() + duration;
  for (;;) {
    const int ms = pollMs(until);
    if (ms <= 0 || stopping()) return;
    struct pollfd p = {stopFd(), POLLIN, 0};
    poll(&p, 1, ms);
  }
}

std::optional<std::string> LineWatch::feed(std::string_view chunk) {
  constexpr std::size_t kKeep = 4096;
  const std::size_t last = chunk.find_last_of("\r\n");
  if (last == std::string_view::npos) {
    partial_.append(chunk.substr(0, kKeep - std::min(kKeep, partial_.size())));
    return std::nullopt;
  }
  std::optional<std::string> found;
  // The lines ended inside chunk, from the last one back, until one is not blank.
  std::string_view ended = chunk.substr(0, last);
  for (;;) {
    const std::size_t start = ended.find_last_of("\r\n");
    if (start == std::string_view::npos) {
      // The first of them began before this chunk.
      partial_.append(ended.substr(0, kKeep - std::min(kKeep, partial_.size())));
      if (!platform::trimView(partial_).empty()) found = platform::trim(partial_);
      break;
    }
    const std::string_view line = platform::trimView(ended.substr(start + 1));
    if (!line.empty()) {
      found = std::string(line.substr(0, kKeep));
      break;
    }
    ended = ended.substr(0, start);
  }
  partial_.assign(chunk.substr(last + 1, kKeep));
  return found;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!platform::trimView(v).empty()) return std::string(v);
  }
  return {};
}
