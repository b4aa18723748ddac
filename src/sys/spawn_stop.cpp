// The register of the children now running, so that they can be ended from elsewhere: from
// stopRunningChildren, from a signal that ends the program, and at exit.
//
// Each child leads a process group of its own (it calls setsid). The groups of the children
// that may be interrupted sit in lock-free slots, so that a signal handler and an exit handler
// can end them; children that must finish are only counted.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "sys/spawn.h"
#include "sys/spawn_detail.h"

namespace {

constexpr int kSlots = 16;
std::atomic<pid_t> gGroups[kSlots];
std::atomic<int> gMustFinish{0};
std::atomic<bool> gStopping{false};

// Async-signal-safe.
void signalGroups(int sig) {
  for (auto& slot : gGroups) {
    const pid_t group = slot.load();
    if (group > 0) kill(-group, sig);
  }
}

void killGroupsAtExit() { signalGroups(SIGKILL); }

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction gBefore[std::size(kEndingSignals)];
bool gGuarded[std::size(kEndingSignals)];

void onEndingSignal(int sig) {
  const int saved = errno;
  signalGroups(SIGKILL);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) sigaction(sig, &gBefore[i], nullptr);
  }
  // The signal is blocked while this handler runs: it reaches the restored action on return.
  raise(sig);
  errno = saved;
}

std::mutex& guardMutex() {
  static std::mutex m;
  return m;
}

int& guardUsers() {
  static int n = 0;
  return n;
}

}  // namespace

namespace spawn_detail {

bool stopping() { return gStopping.load(); }

int stopFd() {
  static std::mutex mutex;
  static int fd = -1;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (owner != getpid()) {
    if (fd >= 0) close(fd);
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    owner = getpid();
  }
  return fd;
}

Registration::Registration(pid_t pid, bool interruptible) : interruptible_(interruptible) {
  if (!interruptible) {
    ++gMustFinish;
    return;
  }
  for (int i = 0; i < kSlots; ++i) {
    pid_t expected = 0;
    if (gGroups[i].compare_exchange_strong(expected, pid)) {
      slot_ = i;
      return;
    }
  }
}

Registration::~Registration() {
  if (!interruptible_) --gMustFinish;
  if (slot_ >= 0) gGroups[slot_].store(0);
}

EndingSignalGuard::EndingSignalGuard() {
  std::lock_guard<std::mutex> lock(guardMutex());
  if (guardUsers()++ > 0) return;
  static const bool atExit = std::atexit(killGroupsAtExit) == 0;
  (void)atExit;
  struct sigaction ours {};
  ours.sa_handler = onEndingSignal;
  sigfillset(&ours.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &gBefore[i]);
    gGuarded[i] = (gBefore[i].sa_flags & SA_SIGINFO) != 0 || gBefore[i].sa_handler != SIG_IGN;
    if (gGuarded[i]) sigaction(kEndingSignals[i], &ours, nullptr);
  }
}

EndingSignalGuard::~EndingSignalGuard() {
  std::lock_guard<std::mutex> lock(guardMutex());
  if (--guardUsers() > 0) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (gGuarded[i]) sigaction(kEndingSignals[i], &gBefore[i], nullptr);
  }
}

}  // namespace spawn_detail

bool stopRunningChildren() {
  gStopping.store(true);
  signalGroups(SIGTERM);
  const std::uint64_t one = 1;
  (void)!write(spawn_detail::stopFd(), &one, sizeof one);
  return gMustFinish.load() == 0;
}

bool stopRequested() { return gStopping.load(); }
