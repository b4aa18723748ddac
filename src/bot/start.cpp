// Starting the bot: a fresh detached screen session, the start line typed into it, and the
// check that the bot still runs a few seconds later.
#include "bot/start.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "bot/accounts.h"
#include "bot/botlog.h"
#include "bot/proctree.h"
#include "bot/runtime.h"
#include "bot/screen.h"
#include "bot/stop.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kScreenLimit{15};
// How long the bot must keep running after its start line before it counts as started.
constexpr std::chrono::seconds kSettlePeriod{5};
// Lines of the session's window shown when it did not.
constexpr std::size_t kTailLines = 15;

// screen puts some of its reasons ("No screen session found.") on its standard output.
std::string screenReason(const runResult& r) {
  return firstNonEmpty(
      {platform::trim(r.stderr), platform::trim(r.stdout), "Bilinmeyen screen hatası"});
}

// The session of that name in a fresh listing that is none of those in before.
std::optional<screenSession> newSession(std::string_view name,
                                        const std::vector<screenSession>& before) {
  for (auto& s : sessionsNamed(name)) {
    bool old = false;
    for (const auto& b : before) old = old || b.label == s.label;
    if (!old) return std::move(s);
  }
  return std::nullopt;
}

// A token of this start, for the marker its session hands down.
std::string startToken() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int serverPid(const screenSession& s) {
  const auto pid = platform::parseInt64(s.pid);
  return pid && *pid > 1 ? int(*pid) : 0;
}

bool labelListed(const std::string& label) {
  for (const auto& s : listSessions()) {
    if (s.label == label) return true;
  }
  return false;
}

}  // namespace

bool startDirExists(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  crossLine(" Kurulum dizini bulunamadı: " + dir);
  return false;
}

startOutcome startBot(const std::string& dir, const std::string& sessionName) {
  // A runtime that may not be used stops the start before anything changes: the bot never
  // runs under the system's node in its place.
  const BotRuntime runtime = botRuntime(dir);
  if (runtime.error) {
    crossLine(" Botun Node.js'i kullanılamıyor: " + *runtime.error);
    return {};
  }
  // Leftovers of that name (two of them make every -S by name fail) go first, each by label,
  // with every process of their bot: never two bots of one name side by side.
  const stopOutcome old = endBot(sessionName);
  if (old.error) {
    crossLine(" Screen oturumları okunamadı");
    logCommandError(*old.error);
    return {};
  }
  if (!old.survivors.empty()) {
    crossLine(" Önceki bot kapatılamadı (" + pidList(old.survivors) + ")");
    return {};
  }
  std::vector<screenSession> left;
  for (const auto& s : old.before) {
    for (const auto& l : old.leftLabels) {
      if (l == s.label) left.push_back(s);
    }
  }

  // screen keeps what the window receives in the bot's log, from the session's first byte on;
  // a log that cannot be made costs the log alone.
  const std::string log = botLogPath(sessionName);
  const std::optional<std::string> logProblem = prepareLog(log, logLimit());
  if (logProblem) noticeLine(" " + *logProblem);
  std::vector<std::string> create = {"screen", "-dmS", sessionName};
  if (!logProblem) create.insert(create.end(), {"-L", "-Logfile", screenLogfileArg(log)});

  runResult created;
  withSpinner(
      "Screen oturumu oluşturuluyor: " + sessionName, [&](const platform::ProgressSink& sink) {
        // Every process of the session inherits the marker from the screen server. The lines
        // typed into the window's shell are the program's: an empty HISTFILE keeps them out of
        // the operator's history (bash puts ~/.bash_history in place of an unset one).
        created = run(
            create, {},
            {{std::string(kBotMarker), markerValue(sessionName, startToken())}, {"HISTFILE", ""}},
            kScreenLimit, {sink});
        if (created.ok) pauseFor(1s);
      });
  if (!created.ok) {
    crossLine(" Screen oturumu oluşturulamadı");
    logCommandError(screenReason(created));
    return {};
  }
  const std::optional<screenSession> session = newSession(sessionName, left);
  if (!session) {
    crossLine(" Screen oturumu doğrulanamadı");
    return {};
  }
  // screen buffers its log for 10 s by default (and screen 4.09 was seen to keep that first
  // interval when given 1); with 0 it writes as the window gets it, so a quick failure is there.
  if (!logProblem)
    run({"screen", "-S", session->label, "-X", "logfile", "flush", "0"}, {}, {}, kScreenLimit);
  const runResult sent = typeInto(*session, startLine(dir, runtime.bin));
  if (!sent.ok) {
    crossLine(" Başlatma komutu gönderilemedi");
    logCommandError(screenReason(sent));
    return {};
  }

  // The session outliving the start line is not enough: the bot must still run after a while.
  // Only a bot seen running counts: a session that vanished, or a /proc that could not be
  // read, is no start.
  bool listed = false;
  botProcess bot;
  accountsReport accounts;
  withSpinner("Botun çalıştığı doğrulanıyor...", [&] {
    pauseFor(1s);
    listed = labelListed(session->label);
    if (!listed) return;
    pauseFor(kSettlePeriod);
    bot = inspectBot(sessionName, {serverPid(*session)});
    listed = labelListed(session->label);
    if (listed && bot.state == BotState::Running) accounts = waitForAccounts(dir, *session);
  });
  if (!listed) {
    crossLine(" Oturum başlatma sırasında kapandı");
    return {};
  }
  switch (bot.state) {
    case BotState::Running:
      break;
    case BotState::Stopped:
      crossLine(" Bot çalışmıyor: başlatma komutu kısa sürede sonlandı");
      note("Oturumun son satırları", sessionLastLines(*session, kTailLines));
      return {};
    case BotState::Suspended:
      crossLine(" Bot çalışmıyor: sinyalle durdurulmuş (pid " + std::to_string(bot.pid) + ")");
      return {};
    case BotState::Unknown:
      crossLine(" Botun çalıştığı doğrulanamadı: süreç bilgisi (/proc) okunamadı");
      return {};
  }
  checkLine(" Bot başlatıldı (screen: " + sessionName + ")");
  startOutcome outcome;
  outcome.started = true;
  outcome.allConnected = reportAccounts(accounts, *session);
  return outcome;
}

void endOfStart(const startOutcome& outcome, std::string_view success) {
  if (outcome.allConnected) {
    logSuccess(success);
  } else {
    logWarn("Bot çalışıyor, ancak hesapların hepsi sunucuya bağlanamadı.");
  }
}
