// Pieces that the runner of external programs shares among its files (the start of a child,
// the watch over it, the register of the running ones); not for callers.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace spawn_detail {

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

// Everything the child needs, built before fork: after it, only exec-safe calls.
struct ExecPlan {
  ExecPlan(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra);
  char* const* env() const;

  std::vector<std::string> argTexts, pathTexts, envTexts;
  std::vector<char*> argv, paths, envp;
};

struct Started {
  pid_t pid = -1;      // -1: fork or the pipes failed
  int startErrno = 0;  // why the program did not start
  Fd out, err;
};

/// Forks the child of plan in the folder open at dirFd, else in dir (empty: this one), with its
/// output on s.out (or /dev/null with discardStdout, s.out then empty) and s.err.
void startChild(const ExecPlan& plan, const std::string& dir, int dirFd, bool discardStdout,
                Started& s);

/// Whether stopRunningChildren has been called: nothing starts any more.
bool stopping();
/// Readable from the first stopRunningChildren on (it is never drained): wakes every run and
/// every pauseFor at once. A process forked from this one gets one of its own.
int stopFd();

// Holds a child's place among the running children from fork until run returns.
class Registration {
 public:
  Registration(pid_t pid, bool interruptible);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  bool interruptible_;
  int slot_ = -1;
};

// While any run is going on, the signals that end the program kill the children's groups
// first and then take the effect they had before (a terminal's restore, or the default).
// A signal that was ignored (nohup) stays ignored.
class EndingSignalGuard {
 public:
  EndingSignalGuard();
  ~EndingSignalGuard();
  EndingSignalGuard(const EndingSignalGuard&) = delete;
  EndingSignalGuard& operator=(const EndingSignalGuard&) = delete;
};

}  // namespace spawn_detail
