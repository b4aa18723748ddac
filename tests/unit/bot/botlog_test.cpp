// The bot's log file: what may stand at its path, and reading its end back as plain lines.
#include "bot/botlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bot/screen.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a regular file of the user is the log: anything else at its path is refused at once
// (a FIFO nobody reads would hold the start for ever), named, and left as it was.
TEST(BotLogFile, APathThatHoldsNoFileOfTheUserIsRefused) {
  testenv::TempDir tmp;
  const std::string log = tmp / "tavlon.log";
  const std::string target = tmp / "elsewhere";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string why;
  } kCases[] = {
      {"a FIFO", [&] { mkfifo(log.c_str(), 0600); }, "normal bir dosya değil (FIFO)"},
      {"a link to a file",
       [&] {
         testenv::writeFile(target, "");
         fs::create_symlink(target, log);
       },
       "normal bir dosya değil (sembolik bağlantı)"},
      {"a link to nothing", [&] { fs::create_symlink(tmp / "none", log); },
       "normal bir dosya değil (sembolik bağlantı)"},
      {"a folder", [&] { fs::create_directory(log); }, "normal bir dosya değil (dizin)"},
      {"another user's file",
       [&] {
         testenv::writeFile(log, "");
         (void)!chown(log.c_str(), 65534, 65534);
       },
       "başka bir kullanıcının (uid 65534)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's file" && geteuid() != 0) {
      continue;  // only root can give a file away
    }
    fs::remove_all(log);
    fs::remove_all(target);
    c.make();
    struct stat before {};
    ASSERT_EQ(lstat(log.c_str(), &before), 0);
    EXPECT_EQ(prepareLog(log, 100), "Günlük tutulmuyor: " + log + " " + c.why);
    struct stat after {};
    ASSERT_EQ(lstat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(fs::exists(target) && fs::file_size(target) != 0);
  }

  // A file of the user is taken, whatever mode it had, and narrowed to 600.
  fs::remove_all(log);
  ASSERT_TRUE(testenv::writeFile(log, "old\n"));
  chmod(log.c_str(), 0644);
  EXPECT_EQ(prepareLog(log, 100), std::nullopt);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testenv::readFile(log), "old\n");
}

// A link at the log's path is not read, whatever the size of what it points to.
TEST(BotLogTail, ALinkAtTheLogPathIsNotRead) {
  testenv::TempDir tmp;
  const std::string log = botLogPath("linked");
  fs::create_directories(fs::path(log).parent_path());
  for (const std::size_t size : {std::size_t(100), std::size_t(17) << 20}) {
    SCOPED_TRACE(size);
    fs::remove(log);
    ASSERT_TRUE(testenv::writeFile(tmp / "secret", std::string(size - 7, 'x') + "\nsecret\n"));
    fs::create_symlink(tmp / "secret", log);
    EXPECT_EQ(logTail(log, 1), std::nullopt);
    EXPECT_EQ(sessionLastLines(screenSession{"1", "linked", "1.linked", "dead"}, 1),
              std::vector<std::string>{});
  }
  fs::remove(log);
}

// The end is read from the end, a piece at a time: lines are whole and plain wherever the
// pieces fall, and the older file gives what the newer lacks.
TEST(BotLogTail, TheLastLinesWhereverThePiecesFall) {
  testenv::TempDir tmp;
  std::string many;  // 20000 coloured lines, about 600 KiB
  for (int k = 1; k <= 20000; ++k) many += "\x1b[32m[" + std::to_string(k) + "]\x1b[0m çöğüş\r\n";
  const std::string wide(200 * 1024, 'w');  // one line wider than the first piece
  const struct {
    const char* what;
    std::string log, older;
    std::size_t n;
    std::vector<std::string> want;
  } kCases[] = {
      {"short lines", many, "", 2, {"[19999] çöğüş", "[20000] çöğüş"}},
      {"a line wider than a piece",
       many + wide + "\r\nson\r\n",
       "",
       3,
       {"[20000] çöğüş", wide, "son"}},
      {"an unended last line", many + "\x1b[1m$ \x1b[0m", "", 2, {"[20000] çöğüş", "$ "}},
      {"a progress line drawn over", "a\r\n%10\r%50\r%100\r\n", "", 2, {"a", "%100"}},
      {"the rest from the older file",
       "yeni\r\n",
       many,
       3,
       {"[19999] çöğüş", "[20000] çöğüş", "yeni"}},
      {"fewer than asked", "bir\r\niki\r\n", "", 40, {"bir", "iki"}},
  };
  const std::string log = tmp / "tavlon.log";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testenv::writeFile(log, c.log));
    fs::remove(log + ".1");
    if (!c.older.empty()) {
      ASSERT_TRUE(testenv::writeFile(log + ".1", c.older));
    }
    EXPECT_EQ(logTail(log, c.n), c.want);
  }
}

// The lines a box shows skip blanks and the watcher's probe, however many of them end the log.
TEST(BotLogTail, SessionLinesPastBlanksAndTheProbe) {
  const std::string log = botLogPath("blanks");
  fs::create_directories(fs::path(log).parent_path());
  std::string text = "önce\r\nhata: bağlanamadı\r\n";
  for (int k = 0; k < 40000; ++k) text += "   \r\n";
  text += "$ echo tavlon-exit=$?\r\ntavlon-exit=1\r\n$ ";
  ASSERT_TRUE(testenv::writeFile(log, text));
  EXPECT_EQ(sessionLastLines(screenSession{"1", "blanks", "1.blanks", "dead"}, 2),
            (std::vector<std::string>{"hata: bağlanamadı", "$"}));
  fs::remove(log);
}

// A box's lines come from the log, the older file's end first when the log holds fewer (just
// after a rotation), as `tavlon logs` reads it: the window may have lost the bot's last words
// (a spinner's clean-up erases its line there). Only without any log is the window read.
TEST(SessionLastLines, TheLogAcrossItsRotationAndTheWindowOnlyWithoutOne) {
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("tavlon"));
  const auto sessions = sessionsNamed("tavlon");
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(typeInto(sessions[0], "clear; echo pencerede\n").ok);
  std::vector<std::string> window;
  const std::vector<std::string> shown = {"pencerede", "#"};
  for (int i = 0; i < 100 && window != shown; ++i) {
    std::this_thread::sleep_for(50ms);
    window = sessionTail(sessions[0], 3);
  }
  ASSERT_EQ(window, shown);

  const std::string log = sd.botLog();
  fs::create_directories(log.substr(0, log.rfind('/')));
  const struct {
    const char* what;
    std::optional<std::string> older, current;
    std::vector<std::string> want;
  } kCases[] = {
      {"just rotated",
       "> node index.js\nError: giriş reddedildi\n\x1b[1A\x1b[2K⠙\r\x1b[K# ",
       "",
       {"> node index.js", "Error: giriş reddedildi", "#"}},
      {"a line since the rotation",
       "a\nb\n",
       "# echo tavlon-exit=$?\r\ntavlon-exit=3\r\nc\r\n",
       {"a", "b", "c"}},
      {"enough in the log", "a\n", "b\nc\nd\ne\n", {"c", "d", "e"}},
      {"no log", std::nullopt, std::nullopt, {"pencerede", "#"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(log.c_str());
    unlink((log + ".1").c_str());
    ASSERT_TRUE(!c.older || testenv::writeFile(log + ".1", *c.older));
    ASSERT_TRUE(!c.current || testenv::writeFile(log, *c.current));
    EXPECT_EQ(sessionLastLines(sessions[0], 3), c.want);
  }
}
