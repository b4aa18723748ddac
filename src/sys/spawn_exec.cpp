// The start of a child: the plan built before fork (argv, the PATH candidates, the
// environment), the exec in the child, and the report of a program that never started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sys/spawn.h"
#include "sys/spawn_detail.h"

extern char** environ;

namespace {

using namespace spawn_detail;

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
                            const char* dir, int dirFd, int nullFd, int outFd, int errFd,
                            int statusFd) {
  setsid();  // no controlling terminal: a prompt on /dev/tty fails instead of waiting
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);  // ignored by tavlon itself only, see main
  int err = 0;
  if (!moveFd(nullFd, 0) || !moveFd(outFd, 1) || !moveFd(errFd, 2)) err = errno;
  if (err == 0 && dirFd >= 0 && fchdir(dirFd) != 0) err = errno;
  if (err == 0 && dirFd < 0 && dir != nullptr && chdir(dir) != 0) err = errno;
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

// exec closes the status pipe; an errno arriving instead means the program never started.
int startErrnoOf(Fd& statR) {
  int startErrno = 0;
  for (;;) {
    ssize_t n = read(statR.get(), &startErrno, sizeof startErrno);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof startErrno)) startErrno = 0;
    break;
  }
  return startErrno;
}

}  // namespace

namespace spawn_detail {

ExecPlan::ExecPlan(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra)
    : argTexts(args), pathTexts(candidates(args[0])) {
  argv = pointers(argTexts);
  paths = pointers(pathTexts);
  if (!extra.empty()) {
    envTexts = environment(extra);
    envp = pointers(envTexts);
  }
}

char* const* ExecPlan::env() const { return envp.empty() ? environ : envp.data(); }

void startChild(const ExecPlan& plan, const std::string& dir, int dirFd, bool discardStdout,
                Started& s) {
  Fd nullFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outW, errW, statR, statW;
  const bool outReady = discardStdout
                            ? (outW.reset(open("/dev/null", O_WRONLY | O_CLOEXEC)), outW.get() >= 0)
                            : makePipe(s.out, outW);
  if (nullFd.get() < 0 || !outReady || !makePipe(s.err, errW) || !makePipe(statR, statW)) {
    s.startErrno = errno;
    return;
  }
  s.pid = fork();
  if (s.pid < 0) {
    s.startErrno = errno;
    return;
  }
  if (s.pid == 0) {
    childExec(plan.paths, plan.argv.data(), plan.env(), dir.empty() ? nullptr : dir.c_str(), dirFd,
              nullFd.get(), outW.get(), errW.get(), statW.get());
  }
  outW.reset();
  errW.reset();
  statW.reset();
  s.startErrno = startErrnoOf(statR);
}

}  // namespace spawn_detail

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
