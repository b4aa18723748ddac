// Clearing the install folder while a folder above it is swapped for a link, against real git.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "install/steps.h"
#include "settings.h"
#include "sys/file.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder above the install lies in a folder that others may write to; someone keeps
// exchanging it with a link to a victim folder, which holds another install of the bot under
// the same name. Whatever each try ends in, the victim keeps its sentinel.
TEST(Clearing, AParentSwappedForALinkNeverLeadsOutsideThePath) {
  testenv::BotHome home;
  testenv::TempDir tmp;
  const std::string victim = tmp / "victim", shared = tmp / "shared";
  const std::string parent = shared + "/p", swap = shared + "/q", dir = parent + "/tavlon";
  fs::create_directories(parent);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::create_directories(victim);
  fs::create_directory_symlink(victim, swap);

  constexpr int kTries = 20;
  int emptied = 0, cloned = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int t = 0; t < kTries; ++t) {
    SCOPED_TRACE("try " + std::to_string(t));
    if (fs::is_symlink(parent)) {
      ASSERT_EQ(platform::exchangePaths(parent, swap), std::nullopt);
    }
    for (const std::string& install : {victim + "/tavlon", dir}) {
      fs::remove_all(install);
      ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, install}), 0);
    }
    ASSERT_TRUE(testenv::writeFile(victim + "/tavlon/sentinel", "x"));

    std::atomic<bool> stop{false};
    // From a swap every 50 µs to one every 2 ms, so that some tries find the folder in place.
    const auto pace = 50us + (t % 4) * 650us;
    std::thread swapper([&] {
      for (int n = 0; !stop && n < 1'000'000; ++n) {
        (void)platform::exchangePaths(parent, swap);
        std::this_thread::sleep_for(pace);
      }
    });
    bool ok = false;
    const std::string out = testenv::printed([&] { ok = cloneRepo(dir, ClearPolicy::Refuse); });
    stop = true;
    swapper.join();
    cloned += ok;
    if (!fs::exists(victim + "/tavlon/sentinel")) {
      ++emptied;
      ADD_FAILURE() << "the victim was cleared:\n" << out;
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  std::cout << kTries << " tries, " << cloned << " cloned, victim emptied in " << emptied << ", "
            << took.count() << " ms\n";
  EXPECT_EQ(emptied, 0);
}

// git removes by its path what it made when a clone fails. A stand-in git that waits, and
// then cleans up as git does, while the folder above is swapped for a link meanwhile: what it
// removes is the emptied folder, never the victim.
TEST(Clearing, GitCleaningUpAfterAFailureStaysInTheEmptiedFolder) {
  testenv::BotHome home;
  testenv::TempDir tmp;
  const std::string victim = tmp / "victim", parent = tmp / "p", swap = tmp / "q";
  const std::string dir = parent + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
  fs::create_directories(victim + "/tavlon");
  ASSERT_TRUE(testenv::writeFile(victim + "/tavlon/sentinel", "x"));
  fs::create_directory_symlink(victim, swap);
  const std::string git = testenv::callOutput({"sh", "-c", "command -v git"});
  testenv::ToolPath path({"sh", "rm", "sleep", "touch"});
  const std::string ready = tmp / "ready", go = tmp / "go";
  testenv::writeScript(path.bin() + "/git",
                       "if [ \"$1\" != clone ]; then exec " + git.substr(0, git.size() - 1) +
                           " \"$@\"; fi\n"
                           "for dest; do :; done\ntouch '" +
                           ready + "'\nn=0\nwhile [ ! -e '" + go +
                           "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                           "echo 'fatal: the remote end hung up' >&2\n"
                           "rm -rf -- \"$dest\"/* \"$dest\"/.[!.]*\nexit 128\n");
  std::thread swapper([&] {
    for (int n = 0; n < 600 && !fs::exists(ready); ++n) std::this_thread::sleep_for(50ms);
    (void)platform::exchangePaths(parent, swap);
    (void)testenv::writeFile(go, "");
  });
  bool ok = true;
  const std::string out = testenv::printed([&] { ok = cloneRepo(dir, ClearPolicy::Refuse); });
  swapper.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("✗ Klasör oluşturulamadı (kod 128)"), std::string::npos) << out;
  EXPECT_EQ(testenv::readFile(victim + "/tavlon/sentinel"), "x");
}
