// Runs external programs without a shell: fork and exec, both output pipes drained with poll,
// the child in a session of its own, and every outcome folded into one runResult.
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the child has ended while its descendants (git and npm
// leave helpers behind) hold the pipes open.
constexpr std::chrono::milliseconds kGrace{2000};
constexpr std::size_t kChunk = 64 * 1024;

// Closes the descriptor it holds on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// The places execve is tried, in order, as execvp would: the name itself when it holds a
// slash, otherwise each PATH element (an empty element is the current directory).
std::vector<std::string> candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

// The inherited environment with each name of extra removed, followed by extra, so that an
// extra entry is the only one the program can see.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    if (extra.find(std::string(name)) == extra.end()) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// dup2, which leaves close-on-exec set when both descriptors are the same.
bool moveFd(int from, int to) {
  if (from == to) return fcntl(to, F_SETFD, 0) == 0;
  return dup2(from, to) >= 0;
}

// Runs in the forked child: only async-signal-safe calls until exec. On failure the errno
// goes up the close-on-exec status pipe, which the parent otherwise sees closed by exec.
[[noreturn]] void childExec(const std::vector<char*>& paths, char* const* argv, char* const* envp,
                            const char* dir, int nullFd, int outFd, int errFd, int statusFd) {
  setsid();  // no controlling terminal: a prompt on /dev/tty fails instead of waiting
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  int err = 0;
  if (!moveFd(nullFd, 0) || !moveFd(outFd, 1) || !moveFd(errFd, 2)) err = errno;
  if (err == 0 && dir != nullptr && chdir(dir) != 0) err = errno;
  if (err == 0) {
    bool denied = false;
    for (char* path : paths) {
      if (path == nullptr) break;
      execve(path, argv, envp);
      err = errno;
      if (err == EACCES) denied = true;
      // As execvp: a missing or unusable entry lets the search go on; anything else ends it.
      if (err != ENOENT && err != ENOTDIR && err != EACCES && err != ELOOP && err != ENAMETOOLONG)
        break;
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  }
  while (write(statusFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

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
  Capture() = default;
  ~Capture() {
    for (auto& b : blocks_) munmap(b.data, kBlock);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void append(const char* data, std::size_t n) {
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

int pollMs(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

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
              const std::map<std::string, std::string>& extraEnv,
              std::chrono::milliseconds timeout) {
  if (args.empty()) return runResult{false, 127, "", "Boş komut."};
  std::optional<Clock::time_point> deadline;
  if (timeout > std::chrono::milliseconds::zero()) deadline = Clock::now() + timeout;

  // Everything the child needs is built before fork: after it, only exec-safe calls.
  std::vector<std::string> argTexts(args);
  std::vector<char*> argv = pointers(argTexts);
  std::vector<std::string> pathTexts = candidates(args[0]);
  std::vector<char*> paths = pointers(pathTexts);
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  if (!extraEnv.empty()) {
    envTexts = environment(extraEnv);
    envp = pointers(envTexts);
  }
  char* const* envPtr = extraEnv.empty() ? environ : envp.data();

  Fd nullFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outR, outW, errR, errW, statR, statW;
  if (nullFd.get() < 0) return foldOutcome(false, false, 0, errno, {}, {});
  if (!makePipe(outR, outW) || !makePipe(errR, errW) || !makePipe(statR, statW)) {
    return foldOutcome(false, false, 0, errno, {}, {});
  }

  pid_t pid = fork();
  if (pid < 0) return foldOutcome(false, false, 0, errno, {}, {});
  if (pid == 0) {
    childExec(paths, argv.data(), envPtr, dir.empty() ? nullptr : dir.c_str(), nullFd.get(),
              outW.get(), errW.get(), statW.get());
  }
  outW.reset();
  errW.reset();
  statW.reset();
  nullFd.reset();

  // exec closes the status pipe; an errno arriving instead means the program never started.
  int startErrno = 0;
  for (;;) {
    ssize_t n = read(statR.get(), &startErrno, sizeof startErrno);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof startErrno)) startErrno = 0;
    break;
  }
  statR.reset();
  Waited waited;
  if (startErrno != 0) {
    reapBlocking(pid, waited);
    return foldOutcome(false, false, 0, startErrno, {}, {});
  }

  // Readable once the child has ended; without it, poll wakes up now and then to ask waitpid.
  Fd pidFd(int(syscall(SYS_pidfd_open, pid, 0)));
  Capture out, err;
  std::vector<char> buffer(kChunk);
  bool killed = false;
  struct pollfd fds[3] = {
      {outR.get(), POLLIN, 0}, {errR.get(), POLLIN, 0}, {pidFd.get(), POLLIN, 0}};
  Capture* sinks[2] = {&out, &err};
  int openPipes = 2;
  while (openPipes > 0) {
    if (!waited.reaped && tryReap(pid, waited)) fds[2].fd = -1;
    std::optional<Clock::time_point> wake;
    if (waited.reaped) {
      wake = waited.at + kGrace;
    } else if (!killed && deadline) {
      wake = deadline;
    }
    int ms = pollMs(wake);
    if (!waited.reaped && pidFd.get() < 0 && (ms < 0 || ms > 50)) ms = 50;
    if (waited.reaped) fds[2].fd = -1;
    int n = poll(fds, 3, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!killed && !waited.reaped && deadline && Clock::now() >= *deadline) {
      kill(pid, SIGKILL);  // the child alone: what it started is left to itself
      killed = true;
    }
    if (waited.reaped && Clock::now() >= waited.at + kGrace) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --openPipes;
      } else {
        sinks[i]->append(buffer.data(), std::size_t(got));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & POLLIN) != 0 && tryReap(pid, waited)) fds[2].fd = -1;
  }
  // Both pipes closed (or the grace ran out): the child is gone or about to be. Whoever
  // still writes into a pipe gets EPIPE instead of waiting for a reader.
  outR.reset();
  errR.reset();
  if (!waited.reaped && deadline && !killed) {
    while (!tryReap(pid, waited)) {
      if (Clock::now() >= *deadline) {
        kill(pid, SIGKILL);
        killed = true;
        break;
      }
      struct pollfd p = {pidFd.get(), POLLIN, 0};
      int ms = pollMs(deadline);
      if (pidFd.get() < 0 && (ms < 0 || ms > 50)) ms = 50;
      poll(&p, pidFd.get() < 0 ? 0 : 1, ms);
    }
  }
  reapBlocking(pid, waited);
  bool timedOut = killed || (deadline && waited.at >= *deadline);
  return foldOutcome(timedOut, true, waited.status, 0, out.take(), err.take());
}

bool commandExists(std::string_view program) {
  if (program.empty()) return false;
  for (const auto& path : candidates(std::string(program))) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!platform::trimView(v).empty()) return std::string(v);
  }
  return {};
}
