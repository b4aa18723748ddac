// One run at a time: commands fired together, as a systemd unit and a cron line do, and a run
// that waits for another.
#include "bot/lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "pty.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ran {
  std::int64_t code = -1;
  std::string out;
};

Ran tavlon(std::vector<std::string> args) {
  args.insert(args.begin(), TAVLON_BIN);
  const runResult r = run(args, {}, {}, std::chrono::seconds(150));
  return {r.exitCode, r.stdout + r.stderr};
}

std::vector<std::string> named(const testenv::ScreenDir& screens, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& l : screens.labels()) {
    if (l.substr(l.find('.') + 1) == name) out.push_back(l);
  }
  return out;
}

}  // namespace

// Two starts at once leave one session and one bot; the second start line is never typed into
// the running bot's window. Three tries, or as many as fit in two minutes.
TEST(Lock, TwoStartsAtOnceStartOneBot) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
  const auto until = Clock::now() + 120s;
  for (int attempt = 0; attempt < 3 && Clock::now() < until; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    auto first = std::async(std::launch::async, [] { return tavlon({"start"}); });
    auto second = std::async(std::launch::async, [] { return tavlon({"start"}); });
    const Ran a = first.get(), b = second.get();
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(b.code, 0) << b.out;
    const std::string already = "✓ Bot zaten çalışıyor (screen: tavlon)\n";
    EXPECT_TRUE((a.out == already) != (b.out == already)) << a.out << "\n--\n" << b.out;
    EXPECT_EQ(named(screens, "tavlon").size(), 1u);
    const Ran logs = tavlon({"logs"});
    EXPECT_EQ(logs.out.find("npm start", logs.out.find("npm start") + 1), std::string::npos)
        << "one start line only:\n"
        << logs.out;
    EXPECT_EQ(tavlon({"stop"}).code, 0);
    EXPECT_TRUE(screens.labels().empty());
    // The bot's log keeps every session's lines: the next try reads only its own.
    unlink(screens.botLog().c_str());
  }
}

// A run that finds the lock taken says whose it is while it waits, on the terminal, and goes on
// once the holder lets go.
TEST(Lock, AStopWaitsForTheHolder) {
  testenv::ScreenDir screens;
  testenv::TempDir tmp;
  testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", tmp.path());
  std::optional<RunLock> held = acquireRunLock(0ms, nullptr);
  ASSERT_TRUE(held.has_value());
  PtyOptions o = plainOptions(tmp.path(), /*stdoutToFile=*/false);
  o.env["SCREENDIR"] = screens.path();
  o.argv = {TAVLON_BIN, "stop"};
  PtyProgram p(o);
  EXPECT_TRUE(p.expectSeen("Başka bir tavlon işlemi sürüyor (pid " + std::to_string(getpid()) +
                           "), bekleniyor..."));
  EXPECT_EQ(p.exitCode(), -1) << "still waiting";
  held.reset();
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_NE(p.plain().find("Kapatılacak oturum yok (screen: tavlon)"), std::string::npos)
      << p.plain();
}
