// The commands that look after an installed bot without questions: start, stop, restart and
// logs, and the dispatch of status to its own unit. They print through the status lines of ui
// and return an exit status.
#include "app/commands.h"

#include <cstdio>

#include "app/accounts.h"
#include "app/logs.h"
#include "app/ping.h"
#include "app/update.h"
#include "app/watch_command.h"
#include "bot/lock.h"
#include "bot/proctree.h"
#include "bot/screen.h"
#include "bot/start.h"
#include "bot/stop.h"
#include "bot/watch_state.h"
#include "install/steps.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

std::vector<int> serverPids(const std::vector<screenSession>& sessions) {
  std::vector<int> pids;
  for (const auto& s : sessions) {
    const auto pid = platform::parseInt64(s.pid);
    if (s.state != "dead" && pid && *pid > 1) pids.push_back(int(*pid));
  }
  return pids;
}

// screen could not list its sessions: nothing is known, nothing is done.
int cannotTell(const std::string& reason) {
  noticeLine(" Botun durumu anlaşılamadı: screen oturumları okunamadı: " + reason);
  return 1;
}

int startCommand(const CommandLine& line, bool evenWhenRunning) {
  const std::string dir = absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
  if (!startDirExists(dir)) {
    logError("Bot başlatılamadı.");
    return 1;
  }
  const sessionListing listing = listNamed(line.session);
  if (listing.error) return cannotTell(*listing.error);
  // A bot that runs is left alone; a stopped one (state T) is replaced by startBot.
  if (!evenWhenRunning &&
      inspectBot(line.session, serverPids(listing.sessions)).state == BotState::Running) {
    checkLine(" Bot zaten çalışıyor (screen: " + line.session + ")");
    return 0;
  }
  const startOutcome started = startBot(dir, line.session);
  if (!started) {
    logError("Bot başlatılamadı.");
    return 1;
  }
  endOfStart(started, "Bot çalışıyor. Görüntülemek için: screen -x " + line.session);
  return 0;
}

int stopCommand(const CommandLine& line) {
  const sessionListing listing = listNamed(line.session);
  if (listing.error) return cannotTell(*listing.error);
  if (listing.sessions.empty() &&
      botProcesses(line.session, serverPids(listing.sessions)).empty()) {
    // A watcher waiting to start the bot again is told all the same: the stop is final.
    markStopped(line.session);
    logInfo("Kapatılacak oturum yok (screen: " + line.session + ")");
    return 0;
  }
  stopOutcome out;
  withSpinner("Oturumlar kapatılıyor: " + line.session, [&] { out = endBot(line.session); });
  for (const auto& s : out.before) {
    bool left = !out.survivors.empty();
    for (const auto& l : out.leftLabels) left = left || l == s.label;
    if (left) {
      crossLine(" '" + s.label + "' kapatılamadı");
    } else {
      checkLine(" '" + s.label + "' kapatıldı");
    }
  }
  if (out.before.empty() && out.survivors.empty()) {
    checkLine(" Oturumsuz kalan bot süreçleri kapatıldı (" + pidList(out.ended) + ")");
  }
  if (!out.survivors.empty()) {
    logError("Botun süreçleri hâlâ çalışıyor: " + pidList(out.survivors));
  }
  if (out.error) return cannotTell(*out.error);
  return out.done() ? 0 : 1;
}

// accounts and server without a change, and update --check.
bool onlyShows(const CommandLine& line) {
  switch (line.command) {
    case Command::Accounts:
      return line.operands.empty();
    case Command::Server:
      return !line.ip && !line.port && !line.version;
    case Command::Update:
      return line.check;
    case Command::Ping:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string commandDir(const CommandLine& line) {
  return absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
}

int stopBotSessions(const CommandLine& line) { return stopCommand(line); }

int startBotAnew(const CommandLine& line) { return startCommand(line, true); }

int restartBot(const CommandLine& line) {
  const int stopped = stopCommand(line);
  return stopped != 0 ? stopped : startCommand(line, true);
}

int runCommand(const CommandLine& line) {
  if (auto why = validateSessionName(line.session)) {
    std::fprintf(stderr, "tavlon: --session: %s\n%s\n", why->c_str(),
                 std::string(kUsageHint).c_str());
    return 2;
  }
  // Runs that change a bot go one at a time; status, logs and the showing forms only look, and
  // watch takes the lock around each start of its own.
  std::optional<RunLock> lock;
  if (line.command != Command::Status && line.command != Command::Logs &&
      line.command != Command::Watch && !onlyShows(line)) {
    lock = takeRunLock();
    if (!lock) return 1;
  }
  switch (line.command) {
    case Command::Status:
      return printStatus(line);
    case Command::Start:
      return startCommand(line, false);
    case Command::Stop:
      return stopCommand(line);
    case Command::Restart:
      return restartBot(line);
    case Command::Accounts:
      return accountsCommand(line);
    case Command::Server:
      return serverCommand(line);
    case Command::Update:
      return updateCommand(line);
    case Command::Logs:
      return logsCommand(line);
    case Command::Watch:
      return watchCommand(line);
    case Command::Ping:
      return pingCommand(line);
    default:
      break;
  }
  return 2;
}
