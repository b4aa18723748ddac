// The watcher's restart rules and the lines it prints.
#include "bot/watch_rules.h"

#include <gtest/gtest.h>

#include <vector>

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// When the first argument is false the result is Stopped whatever the second says; only when it is
// true does the second split Crashed from Running.
TEST(WatchRules, SessionGoneIsAStopWhateverTheBotDid) {
  EXPECT_EQ(judgeEnd(false, false), BotEnd::Stopped);
  EXPECT_EQ(judgeEnd(false, true), BotEnd::Stopped);
  EXPECT_EQ(judgeEnd(true, false), BotEnd::Crashed);
  EXPECT_EQ(judgeEnd(true, true), BotEnd::Running);
}

// From 5 s the delay doubles to 10, 20, 40, 80 and 160 s, and the next step, 320, is capped to
// 300.
TEST(WatchRules, DelayDoublesUpToFiveMinutesAndStartsOverAfterALongRun) {
  // Each crash: when it happened and how long the bot had run; the verdict expected.
  struct Crash {
    milliseconds at, ran;
    bool giveUp;
    milliseconds delay;
  };
  // Three minutes apart, no ten-minute span holds more than four crashes. A ten-minute run resets
  // the delay to 5 s, and the next crash doubles it again. Crashes at 0 and 10:00 are not within
  // ten minutes of each other, so the fifth goes on. The sixth, at 10:30, finds five (2, 4, 6, 10
  // and 10:30 minutes) and gives up.
  const std::vector<std::pair<const char*, std::vector<Crash>>> kRuns = {
      {"doubling, one crash every 3 minutes, never five in ten",
       {{minutes(3), seconds(30), false, seconds(5)},
        {minutes(6), seconds(30), false, seconds(10)},
        {minutes(9), seconds(30), false, seconds(20)},
        {minutes(12), seconds(30), false, seconds(40)},
        {minutes(15), seconds(30), false, seconds(80)},
        {minutes(18), seconds(30), false, seconds(160)},
        {minutes(21), seconds(30), false, seconds(300)},
        {minutes(24), seconds(30), false, seconds(300)}}},
      {"a run of ten minutes resets the delay",
       {{minutes(1), seconds(30), false, seconds(5)},
        {minutes(4), seconds(30), false, seconds(10)},
        {minutes(20), minutes(10), false, seconds(5)},
        {minutes(23), minutes(1), false, seconds(10)}}},
      {"five within ten minutes give up",
       {{seconds(10), seconds(10), false, seconds(5)},
        {seconds(30), seconds(10), false, seconds(10)},
        {seconds(60), seconds(10), false, seconds(20)},
        {seconds(110), seconds(10), false, seconds(40)},
        {seconds(160), seconds(10), true, seconds(0)}}},
      {"the fifth crash just past ten minutes after the first does not",
       {{seconds(0), seconds(10), false, seconds(5)},
        {minutes(2), seconds(10), false, seconds(10)},
        {minutes(4), seconds(10), false, seconds(20)},
        {minutes(6), seconds(10), false, seconds(40)},
        {minutes(10), seconds(10), false, seconds(80)},
        {minutes(10) + seconds(30), seconds(10), true, seconds(0)}}},
  };
  for (const auto& [name, crashes] : kRuns) {
    SCOPED_TRACE(name);
    Backoff backoff;
    for (std::size_t k = 0; k < crashes.size(); ++k) {
      SCOPED_TRACE(k + 1);
      const Crash& c = crashes[k];
      // The second argument is when the run began, at minus ran; a give-up verdict carries a zero
      // delay.
      const CrashVerdict v = backoff.crashed(c.at, c.at - c.ran);
      EXPECT_EQ(v.giveUp, c.giveUp);
      EXPECT_EQ(v.delay, c.delay);
    }
  }
}

// A shortened base keeps the doubling: 100 ms, then 200 ms, because the second run lasted only one
// second.
TEST(WatchRules, ShortenedTimingKeepsTheRules) {
  WatchTiming t;
  t.baseDelay = milliseconds(100);
  Backoff backoff(t);
  EXPECT_EQ(backoff.crashed(seconds(1), seconds(0)).delay, milliseconds(100));
  EXPECT_EQ(backoff.crashed(seconds(2), seconds(1)).delay, milliseconds(200));
}

TEST(WatchRules, EventNamesAndWords) {
  const std::pair<WatchEvent, const char*> kNames[] = {
      {WatchEvent::Started, "started"}, {WatchEvent::Crashed, "crashed"},
      {WatchEvent::Stalled, "stalled"}, {WatchEvent::Restarting, "restarting"},
      {WatchEvent::GaveUp, "gave-up"},  {WatchEvent::Stopped, "stopped"},
  };
  for (const auto& [event, name] : kNames) EXPECT_EQ(eventName(event), name);

  // 137, 143 and 134 are 128 plus signals 9, 15 and 6; 128 and 255 stay plain exit statuses.
  const std::pair<std::optional<int>, const char*> kExits[] = {
      {std::nullopt, "çıkış durumu bilinmiyor"},
      {0, "çıkış durumu 0"},
      {1, "çıkış durumu 1"},
      {128, "çıkış durumu 128"},
      {137, "sinyal 9 (SIGKILL)"},
      {143, "sinyal 15 (SIGTERM)"},
      {134, "sinyal 6 (SIGABRT)"},
      {255, "çıkış durumu 255"},
  };
  for (const auto& [status, words] : kExits) EXPECT_EQ(exitDescription(status), words);

  // 100 ms prints as 1 sn rather than 0, zero prints as 0 sn, and whole minutes drop the seconds
  // part.
  const std::pair<milliseconds, const char*> kDurations[] = {
      {seconds(5), "5 sn"}, {milliseconds(100), "1 sn"}, {seconds(160), "2 dk 40 sn"},
      {minutes(5), "5 dk"}, {seconds(0), "0 sn"},
  };
  for (const auto& [d, words] : kDurations) EXPECT_EQ(durationText(d), words);

  std::tm at{};
  at.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 is December; the fields print zero-padded.
  at.tm_mon = 11;
  at.tm_mday = 7;
  at.tm_hour = 9;
  at.tm_min = 5;
  at.tm_sec = 3;
  EXPECT_EQ(eventLine(at, "Bot çöktü"), "[2026-12-07 09:05:03] Bot çöktü");
}

// Only a printed line whose value is a number counts. The typed echo with $? is skipped, the last
// of several wins, CR is tolerated, and 999, beyond any exit status, gives none.
TEST(WatchRules, ProbedExitIsTheLastPrintedStatusNotTheTypedLine) {
  const std::pair<const char*, std::optional<int>> kWindows[] = {
      {"$ echo tavlon-exit=$?\ntavlon-exit=137\n$ ", 137},
      {"tavlon-exit=1\r\n$ echo tavlon-exit=$?\r\ntavlon-exit=0\r\n", 0},
      {"$ echo tavlon-exit=$?\n", std::nullopt},
      {"tavlon-exit=999\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [window, want] : kWindows) {
    SCOPED_TRACE(window);
    EXPECT_EQ(probedExit(window), want);
  }
}

TEST(WatchRules, EventMessages) {
  EventFacts f;
  f.session = "tavlon";
  struct {
    WatchEvent event;
    bool underUnit;
    const char* want;
  } kCases[] = {
      {WatchEvent::Started, false, "Bot çalışıyor (screen: tavlon, pid 4242)"},
      {WatchEvent::Crashed, false, "Bot durdu (screen: tavlon): sinyal 9 (SIGKILL)"},
      {WatchEvent::Stalled, false,
       "Bot takıldı: 10 dakikadır hiçbir hesap sunucuya bağlı değil (screen: tavlon)"},
      {WatchEvent::Restarting, false, "Bot 20 sn sonra yeniden başlatılacak (3. yeniden başlatma)"},
      {WatchEvent::GaveUp, false,
       "Bot 10 dk içinde 5 kez durdu; yeniden başlatılmayacak, oturum incelemeniz için bırakıldı "
       "(screen: tavlon)"},
      // systemd ends the unit's processes, the session among them, once the watcher has gone.
      {WatchEvent::GaveUp, true,
       "Bot 10 dk içinde 5 kez durdu; yeniden başlatılmayacak, oturum servisle birlikte "
       "kapanıyor: son satırlar tavlon logs ve journalctl'de (screen: tavlon)"},
      {WatchEvent::Stopped, false, "Oturum kapatıldı, izleme bitti (screen: tavlon)"},
  };
  // The facts are set once, so each message takes only the fields its event needs: restarts 3
  // prints as "3.", and the delay and window print as 20 sn and 10 dk.
  f.pid = 4242;
  f.exit = 137;
  f.stallMinutes = 10;
  f.delay = seconds(20);
  f.restarts = 3;
  f.crashes = 5;
  f.window = minutes(10);
  for (const auto& c : kCases) {
    f.event = c.event;
    // underUnit is tried only with GaveUp, whose message then says the session closes with the
    // service.
    f.underUnit = c.underUnit;
    EXPECT_EQ(eventMessage(f), c.want);
  }
}
