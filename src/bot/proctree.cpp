// Whether the bot lives in a screen session, read from /proc.
#include "bot/proctree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "sys/fd.h"
#include "sys/text.h"

namespace {

// Plain reads: a file stream would bring the C++ run-time's locale machinery into the program,
// which links that run-time in (half a megabyte more).
std::optional<std::string> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  const bool ok = platform::readAll(fd, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::vector<processEntry>> readProcessTable() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::vector<processEntry> table;
  while (dirent* e = readdir(proc)) {
    if (!digitsOnly(e->d_name)) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const auto stat = readWhole(base + "/stat");
    if (!stat) continue;  // ended meanwhile
    if (auto entry = parseProcessEntry(*stat, readWhole(base + "/cmdline").value_or(""))) {
      table.push_back(std::move(*entry));
    }
  }
  closedir(proc);
  return table;
}

std::int64_t bootTime() {
  const std::string stat = readWhole("/proc/stat").value_or("");
  const auto at = stat.find("\nbtime ");
  return at == std::string::npos ? 0 : std::atoll(stat.c_str() + at + 7);
}

}  // namespace

std::optional<processEntry> parseProcessEntry(std::string_view stat, std::string_view cmdline) {
  // pid (name) state ppid ... ; the name may hold spaces and parentheses, so the last ')'
  // ends it. starttime is the 22nd field, the 20th after the name.
  const auto open = stat.find('(');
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
  if (!pid || fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  const auto ppid = platform::parseInt64(fields[1]);
  const auto start = platform::parseInt64(fields[19]);
  if (!ppid || !start) return std::nullopt;
  e.pid = int(*pid);
  e.ppid = int(*ppid);
  e.state = fields[0][0];
  e.startTicks = *start;
  for (char c : cmdline) e.command += c == '\0' ? ' ' : c;
  e.command = platform::trim(e.command);
  if (e.command.empty())
    e.command = "[" + std::string(stat.substr(open + 1, close - open - 1)) + "]";
  return e;
}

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
  for (std::size_t guard = 0; !below.empty() && guard < table.size(); ++guard) {
    const int pid = below.front();
    below.pop_front();
    for (const auto& e : table) {
      if (e.pid == pid && e.state != 'Z' && e.state != 'X' && e.state != 'x') {
        bot.state = BotState::Running;
        bot.pid = e.pid;
        bot.command = e.command;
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
  if (!serverPid || *serverPid <= 1) return {};
  const auto table = readProcessTable();
  if (!table) return {};
  return findBotProcess(*table, int(*serverPid), bootTime(), sysconf(_SC_CLK_TCK));
}
