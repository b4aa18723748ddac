// The watcher's loop. It sleeps in poll on a pidfd per bot process, one for the screen server
// and a signalfd; poll's time-out is the once-a-minute check while the bot runs and the restart
// delay while a restart is pending, and nothing else wakes it.
#include "bot/watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "bot/accounts.h"
#include "bot/botlog.h"
#include "bot/connections.h"
#include "bot/lock.h"
#include "bot/ping.h"
#include "bot/screen.h"
#include "bot/start.h"
#include "bot/watch_state.h"
#include "sys/notify.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kEventLimit{30};
// What is kept of the event program's standard error, for the line that tells its failure.
constexpr std::size_t kEventErrorBytes = 4096;
constexpr std::size_t kTailLines = 15;
// How long the screen server may take to end after the bot's processes did, when the session is
// being closed rather than the bot having crashed.
constexpr milliseconds kCloseGrace{2000};

milliseconds now() {
  return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch());
}

// Closes the descriptor it holds on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd pidfdOf(int pid) { return Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

void printLine(std::string_view message) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const std::string line = eventLine(local, message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int serverOf(const screenSession& s) {
  return static_cast<int>(platform::parseInt64(s.pid).value_or(0));
}

// The bot of the session as start, stop and status see it.
botProcess botIn(const screenSession& s) { return inspectBot(s.name, {serverOf(s)}); }

// A live, listed session of the name in which the bot runs.
std::optional<screenSession> runningSession(const std::string& name) {
  for (auto& s : sessionsNamed(name)) {
    if (s.state != "dead" && botIn(s).state == BotState::Running) return std::move(s);
  }
  return std::nullopt;
}

// The live session of the name, whether or not its bot runs.
std::optional<screenSession> liveSession(const std::string& name) {
  for (auto& s : sessionsNamed(name)) {
    if (s.state != "dead") return std::move(s);
  }
  return std::nullopt;
}

bool labelLive(const std::string& label) {
  for (const auto& s : listSessions()) {
    if (s.label == label) return s.state != "dead";
  }
  return false;
}

// Every process of the bot, also one whose parent (npm, the session's shell) has gone.
std::vector<int> botProcesses(const screenSession& session) {
  return ::botProcesses(session.name, {serverOf(session)});
}

// Whether every account is off a server that answers its ping: nullopt when it cannot be told
// (no server or account named, /proc unreadable) and false while the server does not answer,
// for a server down for maintenance is no reason to restart the bot.
std::optional<bool> accountsAllOff(const screenSession& session, const std::string& dir) {
  const auto config = readAccountsConfig(dir);
  if (!config || config->host.empty() || !config->total || *config->total == 0) {
    return std::nullopt;
  }
  const serverCheck server = pingServer(config->host, config->port);
  if (!server.reachable) return false;
  const auto serverPid = platform::parseInt64(session.pid).value_or(0);
  const auto count = connectedAccounts(session.name, {int(serverPid)}, server.endpoints);
  if (!count) return std::nullopt;
  return *count == 0;
}

class Watcher {
 public:
  Watcher(const WatchOptions& o, WatchClaim& claim, int signals)
      : o_(o), claim_(claim), signals_(signals), backoff_(o.timing) {
    state_.pid = static_cast<int>(getpid());
    state_.startTicks = ownStartTicks();
  }
  int loop();

 private:
  // Continue: the bot runs on (its processes came back, or a restart replaced the session).
  enum class End { Signal, Stopped, Crashed, Stalled, Continue };
  EventFacts facts(WatchEvent e) const {
    EventFacts f;
    f.event = e;
    f.session = o_.session;
    return f;
  }
  void event(const EventFacts& facts);
  End start(bool again);
  void adopted();
  End watch();
  End judge(const screenSession& session, const Fd& server);
  End afterClose();
  End awaitRestart(std::chrono::milliseconds delay);
  bool signalled(int timeoutMs, int otherFd = -1);
  std::optional<int> probeExit();
  bool minuteCheck(const screenSession& session);

  const WatchOptions& o_;
  WatchClaim& claim_;
  int signals_;
  Backoff backoff_;
  WatchState state_;
  milliseconds startedAt_{0};
  bool ready_ = false;
  int offChecks_ = 0;
  std::optional<screenSession> session_;
  // The session's stop mark as it was when the watcher last knew the bot to be its own: a
  // different one means that a run of the operator's has stopped it since.
  std::string seenStop_;
};

void Watcher::event(const EventFacts& f) {
  const std::string message = eventMessage(f);
  printLine(message);
  claim_.publish(state_);
  platform::notifyServiceManager("STATUS=" + message);
  if (o_.onEvent.empty()) return;
  const std::map<std::string, std::string> env = {
      {"TAVLON_EVENT", std::string(eventName(f.event))},
      {"TAVLON_SESSION", o_.session},
      {"TAVLON_DIR", o_.dir},
      {"TAVLON_EXIT", state_.lastExit ? std::to_string(*state_.lastExit) : ""},
      {"TAVLON_RESTARTS", std::to_string(state_.restarts)},
  };
  // Its standard output is nobody's; an ending signal cuts it short instead of waiting for it.
  runOptions options;
  options.discardStdout = true;
  options.keepBytes = kEventErrorBytes;
  options.cancelFd = signals_;
  const runResult r = ::run({o_.onEvent}, {}, env, kEventLimit, options);
  if (!r.ok) {
    const std::string why =
        firstNonEmpty({platform::trim(r.stderr), r.exitCode > 0 && r.exitCode < 256
                                                     ? "çıkış durumu " + std::to_string(r.exitCode)
                                                     : std::string("sinyalle sonlandı")});
    printLine("Olay programı başarısız oldu (" + std::string(eventName(f.event)) +
              "): " + platform::trim(why));
  }
}

// True when an ending signal arrived within timeoutMs (-1: no limit), or otherFd became
// readable (then false).
bool Watcher::signalled(int timeoutMs, int otherFd) {
  pollfd fds[2] = {{signals_, POLLIN, 0}, {otherFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, otherFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (fds[0].revents & POLLIN) != 0;
  }
}

// Starts the bot (again, after a crash or a stall: again). Continue: it runs; Crashed: the start
// failed; Stopped: an operator's run stopped the bot after the watcher chose to start it again.
Watcher::End Watcher::start(bool again) {
  // Only the start itself holds the user's lock: start, stop and restart stay usable beside.
  bool ok = false, overruled = false;
  if (const auto lock = takeRunLock()) {
    // A stop (or a restart, an update) came between the choice and the lock: what it left
    // stands, a bot it started is watched, and none is started against its word.
    overruled = again && stopMark(o_.session) != seenStop_;
    if (!overruled) ok = bool(startBot(o_.dir, o_.session));
    // A start ends leftovers of the session, which leaves a mark of its own.
    seenStop_ = stopMark(o_.session);
  }
  std::fflush(stdout);
  startedAt_ = now();
  offChecks_ = 0;
  session_ = runningSession(o_.session);
  if (overruled && !session_) return End::Stopped;
  if ((!ok && !overruled) || !session_) return End::Crashed;
  adopted();
  return End::Continue;
}

// The Started event for the bot of session_, which runs.
void Watcher::adopted() {
  EventFacts f = facts(WatchEvent::Started);
  f.pid = botIn(*session_).pid;
  event(f);
  if (!ready_) ready_ = platform::notifyServiceManager("READY=1");
}

std::optional<int> Watcher::probeExit() {
  // The shell in the window knows the start line's status: it is asked and answers there.
  std::optional<screenSession> s;
  for (auto& one : sessionsNamed(o_.session)) {
    if (one.state != "dead") s = std::move(one);
  }
  if (!s || !typeInto(*s, kExitProbe).ok) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    pauseFor(300ms);
    std::string window;
    for (const auto& l : sessionTail(*s, 5)) window += l + "\n";
    if (auto status = probedExit(window)) return status;
  }
  return std::nullopt;
}

// The check while the bot runs: the log's size, and whether the bot still holds its accounts.
bool Watcher::minuteCheck(const screenSession& session) {
  rotateSessionLog(session, logLimit());
  if (o_.stallMinutes <= 0) return false;
  const std::optional<bool> off = accountsAllOff(session, o_.dir);
  offChecks_ = off.value_or(false) ? offChecks_ + 1 : 0;
  return offChecks_ >= o_.stallMinutes;
}

Watcher::End Watcher::judge(const screenSession& session, const Fd& server) {
  // A session being closed takes the bot with it a moment before its server ends.
  if (signalled(static_cast<int>(kCloseGrace.count()), server.get())) return End::Signal;
  switch (judgeEnd(labelLive(session.label), !botProcesses(session).empty())) {
    case BotEnd::Running:
      return End::Continue;
    case BotEnd::Crashed:
      // A stop ends the bot's processes before the session: its mark tells it from a crash,
      // however long the bot takes to go.
      if (stopMark(o_.session) == seenStop_) return End::Crashed;
      break;
    case BotEnd::Stopped:
      break;
  }
  return afterClose();
}

// An operator's restart closes the session and starts a new one of the same name, all under
// the lock: once it is free again, a new session is there or none is coming.
Watcher::End Watcher::afterClose() {
  // Held while the watcher looks, so that what it finds is all that run did.
  const auto lock = acquireRunLock(kRunLockWait, nullptr);
  if (!lock) pauseFor(kCloseGrace);
  if (auto next = runningSession(o_.session)) {
    session_ = std::move(next);
    seenStop_ = stopMark(o_.session);
    startedAt_ = now();
    return End::Continue;
  }
  return End::Stopped;
}

Watcher::End Watcher::watch() {
  milliseconds nextCheck = now() + o_.checkEvery;
  for (;;) {
    const screenSession session = *session_;
    Fd server = pidfdOf(serverOf(session));
    const std::vector<int> pids = botProcesses(session);
    std::vector<Fd> held;
    std::vector<pollfd> fds = {{signals_, POLLIN, 0}, {server.get(), POLLIN, 0}};
    for (const int pid : pids) {
      held.push_back(pidfdOf(pid));
      if (held.back().get() >= 0) fds.push_back({held.back().get(), POLLIN, 0});
    }
    if (server.get() < 0 || fds.size() == 2) {
      const End end = judge(session, server);
      if (end != End::Continue) return end;
      continue;
    }
    const milliseconds wait = std::max(nextCheck - now(), milliseconds(0));
    const int n = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) return End::Signal;
    if (n > 0 && fds[1].revents != 0) {
      // The server ended: the session is gone, whatever its processes do.
      const End end = judge(session, server);
      if (end != End::Continue) return end;
      continue;
    }
    if (n == 0) {
      nextCheck = now() + o_.checkEvery;
      if (minuteCheck(session)) return End::Stalled;
    }
    // A process that ended: look again at what runs below the session.
  }
}

int Watcher::loop() {
  // Read before the look: a stop that ends the bot found here comes after it.
  seenStop_ = stopMark(o_.session);
  if (auto s = runningSession(o_.session)) {
    session_ = std::move(s);
    startedAt_ = now();
    adopted();
  }
  bool running = session_.has_value() || start(false) == End::Continue;
  for (;;) {
    End end = running ? watch() : End::Crashed;
    if (end == End::Signal) {
      if (!sessionExistsByName(o_.session)) {
        event(facts(WatchEvent::Stopped));
      } else {
        printLine("İzleyici sonlandırıldı; bot olduğu gibi bırakıldı (screen: " + o_.session + ")");
      }
      return 0;
    }
    if (end == End::Stopped) {
      event(facts(WatchEvent::Stopped));
      return 0;
    }
    EventFacts f = facts(end == End::Stalled ? WatchEvent::Stalled : WatchEvent::Crashed);
    if (end == End::Crashed) {
      state_.lastExit = probeExit();
      state_.lastCrashAt = std::time(nullptr);
      f.exit = state_.lastExit;
      // The probe's answer is in the window; screen writes the log just after.
      pauseFor(300ms);
    }
    f.stallMinutes = o_.stallMinutes;
    event(f);
    // A failed start has shown the window's end already.
    if (end == End::Crashed && running) {
      note("Oturumun son satırları", sessionLastLines(*session_, kTailLines));
      std::fflush(stdout);
    }
    const CrashVerdict verdict = backoff_.crashed(now(), startedAt_);
    if (verdict.giveUp) {
      EventFacts g = facts(WatchEvent::GaveUp);
      g.crashes = o_.timing.loopCrashes;
      g.window = o_.timing.loopWindow;
      g.underUnit = platform::runByServiceManager();
      event(g);
      return 1;
    }
    ++state_.restarts;
    EventFacts r = facts(WatchEvent::Restarting);
    r.delay = verdict.delay;
    r.restarts = state_.restarts;
    event(r);
    switch (awaitRestart(verdict.delay)) {
      case End::Signal:
        printLine("İzleyici sonlandırıldı; bot olduğu gibi bırakıldı (screen: " + o_.session + ")");
        return 0;
      case End::Stopped:
        event(facts(WatchEvent::Stopped));
        return 0;
      case End::Continue:
        // The operator's restart brought the bot back meanwhile.
        adopted();
        running = true;
        break;
      default:
        switch (start(true)) {
          case End::Stopped:
            event(facts(WatchEvent::Stopped));
            return 0;
          case End::Continue:
            running = true;
            break;
          default:
            running = false;
        }
    }
  }
}

// The wait before a restart, which the session's end cuts short: an operator who closes it
// meanwhile (tavlon stop, systemctl stop, Ctrl+A K) has stopped the bot, and no restart may
// bring it back. Crashed: the delay is over and the bot is to be started.
Watcher::End Watcher::awaitRestart(std::chrono::milliseconds delay) {
  const auto waiting = liveSession(o_.session);
  const Fd server = waiting ? pidfdOf(serverOf(*waiting)) : Fd();
  if (signalled(static_cast<int>(delay.count()), server.get())) return End::Signal;
  if (waiting && !labelLive(waiting->label)) return afterClose();
  return End::Crashed;
}

}  // namespace

int watchBot(const WatchOptions& options) {
  ClaimResult claimed = claimSession(options.session);
  if (!claimed.claim) {
    if (claimed.error.empty()) {
      crossLine(" Bu oturuma zaten bir izleyici bakıyor" +
                (claimed.otherPid > 0 ? " (pid " + std::to_string(claimed.otherPid) + ")"
                                      : std::string()) +
                ": " + options.session);
    } else {
      crossLine(" " + claimed.error);
    }
    return 1;
  }
  // The ending signals are read from a signalfd in the loop; the programs run() starts get
  // their mask cleared.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  const Fd signals(signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
  Watcher watcher(options, *claimed.claim, signals.get());
  const int status = watcher.loop();
  platform::notifyServiceManager("STOPPING=1");
  return status;
}
