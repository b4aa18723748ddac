// The watcher's rules: crash or stop, the restart delay, the crash loop and the lines.
#include "bot/watch_rules.h"

#include <cstdio>
#include <cstring>

#include "sys/text.h"

std::string_view eventName(WatchEvent event) {
  switch (event) {
    case WatchEvent::Started:
      return "started";
    case WatchEvent::Crashed:
      return "crashed";
    case WatchEvent::Stalled:
      return "stalled";
    case WatchEvent::Restarting:
      return "restarting";
    case WatchEvent::GaveUp:
      return "gave-up";
    case WatchEvent::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the enum's named members; the on-event program then gets an
  // empty TAVLON_EVENT.
  return "";
}

// The listing is asked first, so a closed session counts as a stop even while processes of the bot
// still linger.
BotEnd judgeEnd(bool sessionListed, bool botRuns) {
  if (!sessionListed) return BotEnd::Stopped;
  return botRuns ? BotEnd::Running : BotEnd::Crashed;
}

CrashVerdict Backoff::crashed(std::chrono::milliseconds now, std::chrono::milliseconds startedAt) {
  // Reset before counting, so a crash after a run of resetAfter or longer starts the streak over
  // at 1 and gets baseDelay.
  if (now - startedAt >= timing_.resetAfter) streak_ = 0;
  ++streak_;
  // Times older than loopWindow are then dropped from the front; the deque stays in time order
  // because now only grows on a steady clock.
  crashes_.push_back(now);
  while (!crashes_.empty() && now - crashes_.front() >= timing_.loopWindow) crashes_.pop_front();
  CrashVerdict verdict;
  // With the defaults, the fifth crash within ten minutes gives up at once and yields no delay.
  if (static_cast<int>(crashes_.size()) >= timing_.loopCrashes) {
    verdict.giveUp = true;
    return verdict;
  }
  verdict.delay = timing_.baseDelay;
  // Doubles streak-1 times and stops once at or past maxDelay, so a long streak cannot overflow.
  // With the defaults, streaks 1, 2 and 3 give 5, 10 and 20 s. Streak 7 reaches 320 s, which the
  // next line caps to 300 s.
  for (int k = 1; k < streak_ && verdict.delay < timing_.maxDelay; ++k) verdict.delay *= 2;
  if (verdict.delay > timing_.maxDelay) verdict.delay = timing_.maxDelay;
  return verdict;
}

std::string exitDescription(std::optional<int> shellStatus) {
  if (!shellStatus) return "çıkış durumu bilinmiyor";
  const int status = *shellStatus;
  // A shell reports a child killed by signal N as 128+N.
  if (status > 128 && status < 128 + 65) {
    // Status 137 gives "sinyal 9 (SIGKILL)". A number that sigabbrev_np has no name for is told
    // without the name. Status 128 itself falls through as an exit status.
    const char* name = sigabbrev_np(status - 128);
    return "sinyal " + std::to_string(status - 128) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
  }
  return "çıkış durumu " + std::to_string(status);
}

std::string durationText(std::chrono::milliseconds d) {
  // Rounds up to whole seconds: 1500 ms is "2 sn", 160000 ms is "2 dk 40 sn", and 0 is "0 sn".
  const long long total = (d.count() + 999) / 1000;
  const long long minutes = total / 60, seconds = total % 60;
  if (minutes == 0) return std::to_string(seconds) + " sn";
  if (seconds == 0) return std::to_string(minutes) + " dk";
  return std::to_string(minutes) + " dk " + std::to_string(seconds) + " sn";
}

std::string eventLine(const std::tm& at, std::string_view message) {
  char stamp[40];
  // strftime returns 0 when the stamp does not fit. The line then carries the message without a
  // time rather than undefined bytes.
  if (std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &at) == 0) stamp[0] = '\0';
  return stamp + std::string(message);
}

std::optional<int> probedExit(std::string_view windowText) {
  std::optional<int> found;
  // Every line is read and the last match wins, so the newest probe's answer replaces an older one
  // still in the window. Numbers outside 0..255 are passed over.
  while (!windowText.empty()) {
    const auto eol = windowText.find('\n');
    const std::string_view line = platform::trimView(windowText.substr(0, eol));
    // Without a newline the whole rest is consumed, which ends the loop after the last line.
    windowText.remove_prefix(eol == std::string_view::npos ? windowText.size() : eol + 1);
    if (line.substr(0, kExitMark.size()) != kExitMark) continue;
    const auto n = platform::parseInt64(line.substr(kExitMark.size()));
    if (n && *n >= 0 && *n <= 255) found = static_cast<int>(*n);
  }
  return found;
}

std::string eventMessage(const EventFacts& f) {
  const std::string screen = "(screen: " + f.session + ")";
  switch (f.event) {
    case WatchEvent::Started:
      return "Bot çalışıyor (screen: " + f.session + ", pid " + std::to_string(f.pid) + ")";
    case WatchEvent::Crashed:
      return "Bot durdu " + screen + ": " + exitDescription(f.exit);
    case WatchEvent::Stalled:
      return "Bot takıldı: " + std::to_string(f.stallMinutes) +
             " dakikadır hiçbir hesap sunucuya bağlı değil " + screen;
    case WatchEvent::Restarting:
      return "Bot " + durationText(f.delay) + " sonra yeniden başlatılacak (" +
             std::to_string(f.restarts) + ". yeniden başlatma)";
    case WatchEvent::GaveUp:
      // Under a unit, systemd ends what is left of the unit's processes, the session too.
      return "Bot " + durationText(f.window) + " içinde " + std::to_string(f.crashes) +
             " kez durdu; yeniden başlatılmayacak, " +
             (f.underUnit ? "oturum servisle birlikte kapanıyor: son satırlar tavlon logs ve "
                            "journalctl'de "
                          : "oturum incelemeniz için bırakıldı ") +
             screen;
    case WatchEvent::Stopped:
      return "Oturum kapatıldı, izleme bitti " + screen;
  }
  return "";
}
