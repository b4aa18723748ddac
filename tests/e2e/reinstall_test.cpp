// Installing again over an install whose bot runs, twice at once, as a cron line and an
// operator might: the running bot is stopped first, and the earlier accounts are always kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// An answers file (0600) for one bot named user, installing into dir.
std::string answersFor(const testenv::TempDir& tmp, const std::string& dir,
                       const std::string& user) {
  const std::string file = tmp / (user + ".yml");
  testenv::writeFile(file, "dir: " + dir + "\nserver:\n  ip: 127.0.0.1\nbots:\n  - username: " +
                               user + "\n    password: sifre-" + user + "\n");
  chmod(file.c_str(), 0600);
  return file;
}

runResult install(const std::string& answers) {
  return run({TAVLON_BIN, "install", "--answers", answers}, {}, {}, 300s);
}

/// The contents of the copies kept outside the install.
std::vector<std::string> copies(const testenv::BotHome& bot) {
  std::vector<std::string> out;
  const std::string folder = bot.home() + "/.local/state/tavlon";
  for (const auto& name : testenv::entries(folder)) {
    out.push_back(testenv::readFile(folder + "/" + name));
  }
  return out;
}

}  // namespace

// Two tries, or as many as fit in four minutes.
TEST(Reinstall, TwoInstallsOverARunningBotKeepTheAccounts) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  testenv::TempDir tmp;
  const std::string dir = bot.home() + "/tavlon";
  const runResult first = install(answersFor(tmp, dir, "EskiHesap"));
  ASSERT_EQ(first.exitCode, 0) << first.stdout;
  const auto until = Clock::now() + 240s;
  for (int attempt = 0; attempt < 2 && Clock::now() < until; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const auto running = bot.waitMarker(20s);
    ASSERT_TRUE(running.has_value());
    const std::string accounts = testenv::readFile(dir + "/bilgiler.yml");
    ASSERT_NE(accounts, "");
    const std::string a = answersFor(tmp, dir, "Yeni" + std::to_string(attempt) + "a");
    const std::string b = answersFor(tmp, dir, "Yeni" + std::to_string(attempt) + "b");
    auto one = std::async(std::launch::async, [&] { return install(a); });
    auto two = std::async(std::launch::async, [&] { return install(b); });
    const runResult ra = one.get(), rb = two.get();
    EXPECT_EQ(ra.exitCode, 0) << ra.stdout;
    EXPECT_EQ(rb.exitCode, 0) << rb.stdout;
    for (const auto* r : {&ra, &rb}) {
      EXPECT_NE(r->stdout.find("✓ Bu dizinden çalışan bot durduruldu (screen: tavlon)\n"
                               "✓ Önceki bilgiler.yml kopyalandı: " +
                               bot.home() + "/.local/state/tavlon/bilgiler-"),
                std::string::npos)
          << r->stdout;
    }
    // The accounts from before both runs are in a copy, whichever ran first.
    const auto kept = copies(bot);
    EXPECT_NE(std::find(kept.begin(), kept.end(), accounts), kept.end()) << accounts;
    const std::string stat = testenv::readFile("/proc/" + running->pid + "/stat");
    EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z")
        << "the earlier bot was stopped: " << stat;
    std::size_t sessions = screens.labels().size();
    EXPECT_EQ(sessions, 1u);
  }
}
