// SIGINT, SIGTERM and SIGHUP taken over by a run that must not end halfway: read by a thread of
// its own, they stop the programs the run starts, or are only noted while held.
#include "sys/interrupts.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sys/fd.h"
#include "sys/spawn.h"

namespace platform {

struct Interrupts::State {
  sigset_t taken{};
  sigset_t before{};
  OwnedFd signals, wake;
  std::mutex mutex;
  int first = 0;
  bool held = false;
  std::thread reader;

  // Reads the signals until woken; the first one stops what runs unless they are held.
  void read() {
    struct pollfd fds[2] = {{signals.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      signalfd_siginfo info{};
      if (::read(signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      bool stop = false;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (first == 0) {
          first = static_cast<int>(info.ssi_signo);
          stop = !held;
        }
      }
      if (stop) stopRunningChildren();
    }
  }
};

Interrupts::Interrupts() : state_(std::make_unique<State>()) {
  State& s = *state_;
  sigemptyset(&s.taken);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s.taken, sig);
  pthread_sigmask(SIG_BLOCK, &s.taken, &s.before);
  s.signals.reset(::signalfd(-1, &s.taken, SFD_CLOEXEC));
  s.wake.reset(::eventfd(0, EFD_CLOEXEC));
  // Without its descriptors the signals stay blocked all the same, only unread until the end.
  if (s.signals.valid() && s.wake.valid()) s.reader = std::thread([&s] { s.read(); });
}

Interrupts::~Interrupts() {
  State& s = *state_;
  if (s.reader.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(s.wake.get(), &one, sizeof one);
    s.reader.join();
  }
  pthread_sigmask(SIG_SETMASK, &s.before, nullptr);
}

int Interrupts::received() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->first;
}

bool Interrupts::hold() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->first != 0) return false;
  state_->held = true;
  return true;
}

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

}  // namespace platform
