// Whether the bot lives in a screen session, read from /proc.
#include "bot/proctree.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "sys/fd.h"
#include "sys/text.h"

namespace {

// Keeps only /proc entries that name a process: an empty name or one like "self" holds a non-digit
// and is rejected.
bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// readlink does not end the text with a NUL, so the count n bounds it. A result that fills all 256
// bytes may be cut short, and it yields empty, as a failed read does.
std::string linkText(const std::string& path) {
  char text[256];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
  return n > 0 && std::size_t(n) < sizeof text ? std::string(text, std::size_t(n)) : std::string();
}

// What tells the processes of this run's world from those of a container's: /proc shows the
// processes of child PID namespaces too, and a process with mounts of its own may see another
// folder at the path of the screen folder, where its sessions' sockets are not this run's.
class OwnWorld {
 public:
  // Holds this process's pid and mount namespace links and the identity of its socket folder. When
  // that folder cannot be stat'ed, ownFolder_ stays empty and holds accepts only processes that
  // share both namespaces.
  explicit OwnWorld(const std::string& screenDir)
      : pidNs_(linkText("/proc/self/ns/pid")),
        mountNs_(linkText("/proc/self/ns/mnt")),
        folder_(socketFolder(screenDir)) {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) == 0) ownFolder_ = st;
  }

  /// Whether the process at base (/proc/<pid>), whose SCREENDIR is this run's, is of this world.
  bool holds(const std::string& base) const {
    const std::string pidNs = linkText(base + "/ns/pid");
    // An unreadable link, such as another user's process when not root, counts as another world.
    if (pidNs.empty() || pidNs != pidNs_) return false;
    if (linkText(base + "/ns/mnt") == mountNs_) return true;
    // Mounts of its own, as a systemd unit's (PrivateMounts=): its sessions are this run's when
    // the folder it sees at the path is the same folder, as a bind mount of it is.
    struct stat theirs {};
    // The path is resolved through /proc/<pid>/root, so it names the folder as that process sees
    // it. The same device and inode mean the same folder.
    return ownFolder_ && ::stat((base + "/root" + folder_).c_str(), &theirs) == 0 &&
           theirs.st_dev == ownFolder_->st_dev && theirs.st_ino == ownFolder_->st_ino;
  }

 private:
  // screen's folder of sockets: SCREENDIR, or its default for the user.
  static std::string socketFolder(const std::string& screenDir) {
    if (!screenDir.empty()) return screenDir;
    // Uses the real uid, not the effective one. With no passwd entry the path ends at "S-".
    const passwd* pw = ::getpwuid(::getuid());
    return std::string("/run/screen/S-") + (pw != nullptr ? pw->pw_name : "");
  }

  // The namespace links are compared as text, with no parsing.
  std::string pidNs_, mountNs_, folder_;
  std::optional<struct stat> ownFolder_;
};

}  // namespace

// Returns nullopt only when /proc cannot be opened. Every process whose stat parses is listed, but
// marker and uid are filled only for processes that carry the marker and also share SCREENDIR and
// this world. An unset SCREENDIR compares as empty, so it matches processes that lack the
// variable.
std::optional<std::vector<processEntry>> readProcessTable() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::vector<processEntry> table;
  const char* screenDir = std::getenv("SCREENDIR");
  const std::string_view ourScreenDir = screenDir != nullptr ? screenDir : "";
  const OwnWorld world{std::string(ourScreenDir)};
  while (dirent* e = readdir(proc)) {
    if (!digitsOnly(e->d_name)) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const auto stat = platform::readWhole(base + "/stat");
    // The process may have ended between readdir and this read.
    if (!stat) continue;  // ended meanwhile
    if (auto entry =
            parseProcessEntry(*stat, platform::readWhole(base + "/cmdline").value_or(""))) {
      // Another user's environment is unreadable, except to root: hence the uid.
      const std::string environ = platform::readWhole(base + "/environ").value_or("");
      const auto marker = environValue(environ, kBotMarker);
      // A session of another screen folder (SCREENDIR) is another screen's, never ours, and so
      // is one of another world (a container) with the same value.
      if (marker && environValue(environ, "SCREENDIR").value_or("") == ourScreenDir &&
          world.holds(base)) {
        entry->marker = std::string(*marker);
        // The uid comes only from this process's status; realUid gives -1 when it cannot be read.
        entry->uid = realUid(platform::readWhole(base + "/status").value_or(""));
      }
      table.push_back(std::move(*entry));
    }
  }
  closedir(proc);
  return table;
}

// Gives seconds since the epoch from the btime line, or 0 when the line is absent. The 7 skips the
// "\nbtime " text just found.
std::int64_t bootTime() {
  const std::string stat = platform::readWhole("/proc/stat").value_or("");
  const auto at = stat.find("\nbtime ");
  return at == std::string::npos ? 0 : std::atoll(stat.c_str() + at + 7);
}

std::optional<processEntry> parseProcessEntry(std::string_view stat, std::string_view cmdline) {
  // pid (name) state ppid ... ; the name may hold spaces and parentheses, so the last ')'
  // ends it. starttime is the 22nd field, the 20th after the name.
  const auto open = stat.find('(');
  // rfind finds the last ')'. For "12 (a) b) S 1 ..." the name is "a) b" and fields[0] is "S".
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  processEntry e;
  const auto pid = platform::parseInt64(platform::trimView(stat.substr(0, open)));
  std::vector<std::string_view> fields;
  std::string_view rest = stat.substr(close + 1);
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // Counting from pid as field 1, field n is fields[n-3], so starttime, field 22, is fields[19].
  // The state must be a single character.
  if (!pid || fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  const auto ppid = platform::parseInt64(fields[1]);
  const auto start = platform::parseInt64(fields[19]);
  if (!ppid || !start) return std::nullopt;
  e.pid = int(*pid);
  e.ppid = int(*ppid);
  e.state = fields[0][0];
  e.startTicks = *start;
  // cmdline holds the arguments separated by NULs. A kernel thread has an empty one, and its name
  // from stat is shown in brackets.
  for (char c : cmdline) e.command += c == '\0' ? ' ' : c;
  e.command = platform::trim(e.command);
  if (e.command.empty())
    e.command = "[" + std::string(stat.substr(open + 1, close - open - 1)) + "]";
  return e;
}

// A breadth-first walk from the grandchildren of the screen server: the first live one found is
// the bot. If serverPid is not in the table, the default botProcess is returned; if it is there
// with nothing live below the shells, the result is Stopped.
botProcess findBotProcess(const std::vector<processEntry>& table, int serverPid,
                          std::int64_t bootTime, long ticksPerSecond) {
  botProcess bot;
  bool serverFound = false;
  std::deque<int> below;  // the shells' children first, then theirs
  for (const auto& e : table) {
    serverFound = serverFound || e.pid == serverPid;
  }
  if (!serverFound) return bot;
  for (const auto& shell : table) {
    if (shell.ppid != serverPid) continue;
    for (const auto& e : table) {
      if (e.ppid == shell.pid && e.pid != shell.pid) below.push_back(e.pid);
    }
  }
  bot.state = BotState::Stopped;
  // guard bounds the walk to as many pops as the table has entries, so a ppid loop cannot make it
  // run forever. Children of a dead entry are still queued.
  for (std::size_t guard = 0; !below.empty() && guard < table.size(); ++guard) {
    const int pid = below.front();
    below.pop_front();
    for (const auto& e : table) {
      if (e.pid == pid && e.state != 'Z' && e.state != 'X' && e.state != 'x') {
        bot.state = BotState::Running;
        bot.pid = e.pid;
        bot.command = e.command;
        // startTicks counts clock ticks since boot. For example, 12345 ticks at 100 per second
        // gives boot time + 123 s, with the fraction dropped.
        bot.startedAt = bootTime + (ticksPerSecond > 0 ? e.startTicks / ticksPerSecond : 0);
        return bot;
      }
      if (e.ppid == pid && e.pid != pid) below.push_back(e.pid);
    }
  }
  return bot;
}

botProcess checkBot(const screenSession& session) {
  const auto serverPid = platform::parseInt64(session.pid);
  // A pid that does not parse, or one of 1 or below, gives the default result without reading
  // /proc.
  if (!serverPid || *serverPid <= 1) return {};
  const auto table = readProcessTable();
  if (!table) return {};
  return findBotProcess(*table, int(*serverPid), bootTime(), sysconf(_SC_CLK_TCK));
}

// markerSession takes the text before the last ':', so "a:b:t" gives session "a:b". A value with
// no colon is returned whole.
std::string markerValue(std::string_view sessionName, std::string_view token) {
  return std::string(sessionName) + ":" + std::string(token);
}

std::string_view markerSession(std::string_view value) {
  const auto colon = value.rfind(':');
  return colon == std::string_view::npos ? value : value.substr(0, colon);
}

// Entries are separated by NULs and the first match wins. The '=' check keeps NAME from matching
// NAMEX=. "NAME=" yields an empty value, not nullopt.
std::optional<std::string_view> environValue(std::string_view environ, std::string_view name) {
  while (!environ.empty()) {
    const auto end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    environ.remove_prefix(end == std::string_view::npos ? environ.size() : end + 1);
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The Uid: line lists real, effective, saved and filesystem uids, and the first is taken. The
// result is -1 when the line is missing or its value is not a non-negative number.
int realUid(std::string_view status) {
  for (std::size_t at = 0; at < status.size();) {
    const auto eol = status.find('\n', at);
    const std::string_view line =
        status.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
    at = eol == std::string_view::npos ? status.size() : eol + 1;
    if (line.rfind("Uid:", 0) != 0) continue;
    std::string_view rest = platform::trimView(line.substr(4));
    const auto uid = platform::parseInt64(rest.substr(0, rest.find_first_of(" \t")));
    return uid && *uid >= 0 ? int(*uid) : -1;
  }
  return -1;
}

namespace {

// Z is a zombie; X and x are dead.
bool live(const processEntry& e) { return e.state != 'Z' && e.state != 'X' && e.state != 'x'; }

// A process counts only when its uid matches and its marker's session part equals the name, so
// entries whose marker was never filled never match.
bool markedFor(const processEntry& e, std::string_view name, int uid) {
  return e.uid == uid && !e.marker.empty() && markerSession(e.marker) == name;
}

bool contains(const std::vector<int>& pids, int pid) {
  for (int p : pids) {
    if (p == pid) return true;
  }
  return false;
}

// The servers of the bot: those listed, and the marked screen servers of its name.
std::vector<int> serversOf(const std::vector<processEntry>& table, std::string_view name, int uid,
                           const std::vector<int>& listed) {
  // Listed pids come first. Marked processes whose command starts with "SCREEN" are added once
  // each.
  std::vector<int> servers = listed;
  for (const auto& e : table) {
    if (markedFor(e, name, uid) && e.command.rfind("SCREEN", 0) == 0 && !contains(servers, e.pid)) {
      servers.push_back(e.pid);
    }
  }
  return servers;
}

// Pids of the processes below the servers' children (the shells), nearest first.
std::vector<int> belowShells(const std::vector<processEntry>& table,
                             const std::vector<int>& servers) {
  // found skips pids already seen, so a pid reached twice is kept once. guard caps the pops at the
  // table's size.
  std::vector<int> found;
  std::deque<int> below;
  for (const auto& shell : table) {
    if (!contains(servers, shell.ppid)) continue;
    for (const auto& e : table) {
      if (e.ppid == shell.pid && e.pid != shell.pid) below.push_back(e.pid);
    }
  }
  for (std::size_t guard = 0; !below.empty() && guard < table.size(); ++guard) {
    const int pid = below.front();
    below.pop_front();
    if (contains(found, pid)) continue;
    found.push_back(pid);
    for (const auto& e : table) {
      if (e.ppid == pid && e.pid != pid) below.push_back(e.pid);
    }
  }
  return found;
}

}  // namespace

// Gives the bot's own processes: marked ones that are not a server, a shell or any SCREEN command,
// plus everything below the shells. Dead entries are left out.
std::vector<processEntry> botMembers(const std::vector<processEntry>& table,
                                     std::string_view sessionName, int uid,
                                     const std::vector<int>& servers) {
  const std::vector<int> all = serversOf(table, sessionName, uid, servers);
  const std::vector<int> below = belowShells(table, all);
  std::vector<processEntry> members;
  for (const auto& e : table) {
    if (!live(e)) continue;
    const bool serverOrShell =
        contains(all, e.pid) || e.command.rfind("SCREEN", 0) == 0 || contains(all, e.ppid);
    if ((markedFor(e, sessionName, uid) && !serverOrShell) || contains(below, e.pid)) {
      members.push_back(e);
    }
  }
  return members;
}

// Unlike botMembers, this also keeps the servers, their shells and any marked process, so it lists
// every live process tied to the session.
std::vector<processEntry> botTargets(const std::vector<processEntry>& table,
                                     std::string_view sessionName, int uid,
                                     const std::vector<int>& servers) {
  const std::vector<int> all = serversOf(table, sessionName, uid, servers);
  const std::vector<int> below = belowShells(table, all);
  std::vector<processEntry> targets;
  for (const auto& e : table) {
    if (!live(e)) continue;
    if (markedFor(e, sessionName, uid) || contains(all, e.pid) || contains(all, e.ppid) ||
        contains(below, e.pid)) {
      targets.push_back(e);
    }
  }
  return targets;
}

// A stopped member (T/t) makes the bot Suspended and is the one shown. Otherwise the first member
// whose parent is not a member, the top of its tree, is shown. front is used only when every
// member's parent is a member. No members leave the bot Stopped with no pid.
botProcess judgeBot(const std::vector<processEntry>& members, std::int64_t bootTime,
                    long ticksPerSecond) {
  botProcess bot;
  bot.state = BotState::Stopped;
  const processEntry* shown = nullptr;
  for (const auto& e : members) {
    if (e.state == 'T' || e.state == 't') {
      bot.state = BotState::Suspended;
      shown = &e;
      break;
    }
  }
  if (shown == nullptr) {
    for (const auto& e : members) {
      bool childOfMember = false;
      for (const auto& p : members) childOfMember = childOfMember || p.pid == e.ppid;
      if (!childOfMember) {
        shown = &e;
        break;
      }
    }
    if (shown == nullptr && !members.empty()) shown = &members.front();
    if (shown != nullptr) bot.state = BotState::Running;
  }
  if (shown != nullptr) {
    bot.pid = shown->pid;
    bot.command = shown->command;
    bot.startedAt = bootTime + (ticksPerSecond > 0 ? shown->startTicks / ticksPerSecond : 0);
  }
  return bot;
}

std::vector<int> botProcesses(std::string_view sessionName, const std::vector<int>& servers) {
  std::vector<int> pids;
  const auto table = readProcessTable();
  if (!table) return pids;
  // Members are matched against the real uid, as readProcessTable records it.
  for (const auto& e : botMembers(*table, sessionName, int(::getuid()), servers)) {
    pids.push_back(e.pid);
  }
  return pids;
}

botProcess inspectBot(std::string_view sessionName, const std::vector<int>& servers,
                      std::vector<int>* members) {
  const auto table = readProcessTable();
  if (!table) return {};
  const auto found = botMembers(*table, sessionName, int(::getuid()), servers);
  if (members != nullptr) {
    // members is appended to, not cleared first.
    for (const auto& e : found) members->push_back(e.pid);
  }
  return judgeBot(found, bootTime(), sysconf(_SC_CLK_TCK));
}
