// SIGINT, SIGTERM and SIGHUP taken over by a run that must not end halfway: read by a thread of
// its own, they stop the programs the run starts, or are only noted while held.
#pragma once

#include <memory>
#include <string>

namespace platform {

/// While it lives, SIGINT, SIGTERM and SIGHUP are blocked in the thread that made it, and so in
/// every thread started afterwards, and read by a thread of its own: no handler of theirs runs
/// and they never end the process. Until hold(), the first one to come stops the programs being
/// run (stopRunningChildren) for the caller to wind up; once held, they are only noted. Make it
/// before any other thread is started, one at a time; at the end the mask is as before (a
/// signal that comes after its thread has gone then takes its usual effect).
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  /// The first signal that came; 0 while none has.
  int received() const;
  /// From now on a signal is only noted. False, and nothing held, when one came already.
  bool hold();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A signal's name for messages: "SIGINT", "SIGTERM", "SIGHUP"; "signal <n>" for an unknown one.
std::string signalName(int sig);

}  // namespace platform
