// Ending a bot: signals for its processes, then screen's quit for its sessions and signals for
// what outlived it.
#include "bot/stop.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "bot/proctree.h"
#include "bot/watch_state.h"
#include "sys/spawn.h"
#include "sys/text.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kScreenLimit{15};

struct Target {
  int pid;
  std::int64_t startTicks;
};

std::vector<int> pidsOf(const std::vector<screenSession>& sessions) {
  std::vector<int> pids;
  for (const auto& s : sessions) {
    if (const auto pid = platform::parseInt64(s.pid); pid && *pid > 1) pids.push_back(int(*pid));
  }
  return pids;
}

// The targets that still live as themselves: a pid of another start time is someone else.
std::vector<Target> stillLiving(const std::vector<Target>& targets) {
  std::vector<Target> left;
  const auto table = readProcessTable();
  if (!table) return targets;
  for (const auto& t : targets) {
    for (const auto& e : *table) {
      if (e.pid == t.pid && e.startTicks == t.startTicks && e.state != 'Z' && e.state != 'X' &&
          e.state != 'x') {
        left.push_back(t);
      }
    }
  }
  return left;
}

std::vector<Target> waitGone(std::vector<Target> targets, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (targets = stillLiving(targets); !targets.empty() && Clock::now() < until;
       targets = stillLiving(targets)) {
    pauseFor(100ms);
  }
  return targets;
}

void signalAll(const std::vector<Target>& targets, int signal) {
  for (const auto& t : stillLiving(targets)) ::kill(t.pid, signal);
}

// SIGTERM, then SIGKILL after kStopGrace: what is left of targets afterwards.
std::vector<Target> terminate(const std::vector<Target>& targets) {
  std::vector<Target> left = stillLiving(targets);
  if (left.empty()) return left;
  signalAll(left, SIGTERM);
  signalAll(left, SIGCONT);  // a stopped process takes SIGTERM only once it runs again
  left = waitGone(left, kStopGrace);
  if (left.empty()) return left;
  signalAll(left, SIGKILL);
  return waitGone(left, 2s);
}

// After the quit request: what is left of targets once the hang-up, then terminate, had their
// turn.
std::vector<Target> endProcesses(const std::vector<Target>& targets) {
  // The quit request hangs the window up; its shell and server are gone within a moment.
  const std::vector<Target> left = waitGone(targets, 1s);
  return left.empty() ? left : terminate(left);
}

std::vector<Target> asTargets(const std::vector<processEntry>& entries) {
  std::vector<Target> targets;
  for (const auto& e : entries) {
    if (e.pid != ::getpid()) targets.push_back({e.pid, e.startTicks});
  }
  return targets;
}

void quit(const screenSession& s) {
  if (s.state == "dead") {
    run({"screen", "-wipe", s.label}, {}, {}, kScreenLimit);
  } else {
    killSession(s.label);
  }
}

std::vector<std::string> stillListed(const std::vector<screenSession>& before,
                                     std::string_view name, std::optional<std::string>& error) {
  std::vector<std::string> left;
  const sessionListing after = listNamed(name);
  if (after.error) {
    error = after.error;
    return left;
  }
  for (const auto& s : before) {
    for (const auto& a : after.sessions) {
      if (a.label == s.label) left.push_back(s.label);
    }
  }
  return left;
}

std::vector<int> pidsOf(const std::vector<Target>& targets) {
  std::vector<int> pids;
  for (const auto& t : targets) pids.push_back(t.pid);
  return pids;
}

}  // namespace

stopOutcome endBot(std::string_view name) {
  stopOutcome out;
  const sessionListing listing = listNamed(name);
  if (listing.error) {
    out.error = listing.error;
    return out;
  }
  out.before = listing.sessions;
  const int uid = int(::getuid());
  const std::vector<int> servers = pidsOf(out.before);
  std::vector<Target> targets, members;
  if (const auto table = readProcessTable()) {
    targets = asTargets(botTargets(*table, name, uid, servers));
    members = asTargets(botMembers(*table, name, uid, servers));
  }
  for (const auto& t : targets) {
    bool server = false;
    for (int s : servers) server = server || s == t.pid;
    if (!server) out.ended.push_back(t.pid);
  }
  if (out.before.empty() && targets.empty()) return out;  // nothing of the bot
  // Before anything ends: a watcher that sees the bot or the session go must find the mark.
  markStopped(name);
  // The bot goes first, its window still there: what it says as it ends reaches the log.
  terminate(members);
  for (const auto& s : out.before) quit(s);
  const std::vector<Target> left = endProcesses(targets);
  // Anything of the bot that the first look missed (started meanwhile) counts too.
  out.survivors = pidsOf(left);
  for (int pid : botProcesses(name)) {
    bool known = false;
    for (int p : out.survivors) known = known || p == pid;
    if (!known) out.survivors.push_back(pid);
  }
  out.leftLabels = stillListed(out.before, name, out.error);
  return out;
}

stopOutcome endSession(const screenSession& session) {
  stopOutcome out;
  out.before = {session};
  const std::vector<int> servers = pidsOf(out.before);
  std::vector<Target> targets, members;
  if (const auto table = readProcessTable(); table && !servers.empty()) {
    // The start's own marker, as the server carries it; other sessions of the name keep theirs.
    std::string marker;
    for (const auto& e : *table) {
      if (e.pid == servers[0] && e.uid == int(::getuid())) marker = e.marker;
    }
    const auto mine = [&](const std::vector<processEntry>& entries) {
      std::vector<processEntry> kept;
      for (const auto& e : entries) {
        const bool otherStart = !e.marker.empty() && e.marker != marker;
        if (!otherStart || e.pid == servers[0]) kept.push_back(e);
      }
      return asTargets(kept);
    };
    targets = mine(botTargets(*table, session.name, int(::getuid()), servers));
    members = mine(botMembers(*table, session.name, int(::getuid()), servers));
  }
  for (const auto& t : targets) {
    if (t.pid != servers.front()) out.ended.push_back(t.pid);
  }
  markStopped(session.name);
  terminate(members);
  quit(session);
  out.survivors = pidsOf(endProcesses(targets));
  out.leftLabels = stillListed(out.before, session.name, out.error);
  return out;
}

std::vector<std::string> botsRunningFrom(const std::string& dir) {
  std::vector<std::string> names;
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return names;
  const std::string physical = real;
  std::free(real);
  const auto table = readProcessTable();
  if (!table) return names;
  for (const auto& e : *table) {
    if (e.marker.empty() || e.uid != int(::getuid())) continue;
    char cwd[4096];
    const std::string link = "/proc/" + std::to_string(e.pid) + "/cwd";
    const ssize_t n = ::readlink(link.c_str(), cwd, sizeof cwd - 1);
    if (n <= 0) continue;
    const std::string where(cwd, std::size_t(n));
    const bool inside = where == physical || (where.size() > physical.size() &&
                                              where.compare(0, physical.size(), physical) == 0 &&
                                              where[physical.size()] == '/');
    const std::string name(markerSession(e.marker));
    bool known = false;
    for (const auto& k : names) known = known || k == name;
    if (inside && !known) names.push_back(name);
  }
  return names;
}

std::string pidList(const std::vector<int>& pids) {
  std::string out = "pid ";
  for (std::size_t k = 0; k < pids.size(); ++k) {
    out += (k == 0 ? "" : ", ") + std::to_string(pids[k]);
  }
  return out;
}
