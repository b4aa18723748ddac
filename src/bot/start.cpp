// Starting the bot: a fresh detached screen session, the start line typed into it, and the
// check that the bot still runs a few seconds later.
#include "bot/start.h"

#include <chrono>

#include "bot/proctree.h"
#include "bot/screen.h"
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

bool labelListed(const std::string& label) {
  for (const auto& s : listSessions()) {
    if (s.label == label) return true;
  }
  return false;
}

}  // namespace

bool startBot(const std::string& dir, const std::string& sessionName) {
  // Leftovers of that name (two of them make every -S by name fail) go first, each by label.
  std::vector<screenSession> left;
  if (!closeSessionsNamed(sessionName)) left = sessionsNamed(sessionName);

  runResult created;
  withSpinner("Screen oturumu oluşturuluyor: " + sessionName,
              [&](const platform::ProgressSink& sink) {
                created = run({"screen", "-dmS", sessionName}, {}, {}, kScreenLimit, {sink});
                if (created.ok) pauseFor(1s);
              });
  if (!created.ok) {
    crossLine(" Screen oturumu oluşturulamadı");
    logCommandError(screenReason(created));
    return false;
  }
  const std::optional<screenSession> session = newSession(sessionName, left);
  if (!session) {
    crossLine(" Screen oturumu doğrulanamadı");
    return false;
  }
  const runResult sent = typeInto(*session, startLine(dir));
  if (!sent.ok) {
    crossLine(" Başlatma komutu gönderilemedi");
    logCommandError(screenReason(sent));
    return false;
  }

  // The session outliving the start line is not enough: the bot must still run after a while.
  bool listed = false;
  botProcess bot;
  withSpinner("Botun çalıştığı doğrulanıyor...", [&] {
    pauseFor(1s);
    listed = labelListed(session->label);
    if (!listed) return;
    pauseFor(kSettlePeriod);
    bot = checkBot(*session);
  });
  if (!listed) {
    crossLine(" Oturum başlatma sırasında kapandı");
    return false;
  }
  if (bot.state == BotState::Stopped) {
    crossLine(" Bot çalışmıyor: başlatma komutu kısa sürede sonlandı");
    note("Oturumun son satırları", sessionTail(*session, kTailLines));
    return false;
  }
  checkLine(" Bot başlatıldı (screen: " + sessionName + ")");
  return true;
}
