// Starting the bot in a real screen session.
#include "bot/start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "bot/screen.h"
#include "bot/start.h"
#include "settings.h"
#include "sys/text.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testenv::printed;

namespace {

// Writes an executable stand-in for a tool into bin.
void standIn(const std::string& bin, const std::string& tool, const std::string& script) {
  testenv::writeScript(bin + "/" + tool, script);
}

}  // namespace

class StartBot : public testing::Test {
 protected:
  bool start(const std::string& dir, const std::string& name = "tavlon") {
    bool ok = false;
    out_ = printed([&] { ok = bool(startBot(dir, name)); });
    return ok;
  }
  static std::string labelOf(const std::vector<std::string>& labels, const std::string& name) {
    for (const auto& l : labels) {
      if (l.substr(l.find('.') + 1) == name) return l;
    }
    return {};
  }
  testenv::ScreenDir sd_;
  testenv::BotHome home_;
  testenv::TempDir tmp_;
  std::string out_;
};

TEST_F(StartBot, RunsNpmStartInTheDirectory) {
  // Every character that screen's stuff or the shell would take for syntax, in a path long
  // enough that the start line goes in several pieces (one stuff of it all is dropped).
  std::string dir = tmp_ / "bot's \"x\" $HOME ^A \\n `y`; & | \\101";
  for (int i = 0; i < 6; ++i) dir += "/" + std::string(60, 'k') + "ş^$\\" + std::string(60, 'k');
  ASSERT_GT(startLine(dir).size(), 800u);
  ASSERT_EQ(testenv::call({"git", "clone", "-q", kRepoURL, dir}), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", "server:\n  ip: örnek\n"));
  EXPECT_TRUE(start(dir));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  auto marker = home_.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  EXPECT_EQ(marker->config, "server:\n  ip: örnek\n");
  EXPECT_EQ(sd_.labels().size(), 1u);
}

TEST_F(StartBot, ReplacesEverySessionOfThatNameAndNoOther) {
  const std::string dir = tmp_ / "bot";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", kRepoURL, dir}), 0);
  ASSERT_TRUE(sd_.create("tavlon"));
  const std::string dead = labelOf(sd_.labels(), "tavlon");
  kill(pid_t(std::stol(dead)), SIGKILL);  // its socket stays behind: listed as dead
  ASSERT_TRUE(sd_.create("tavlon"));
  ASSERT_TRUE(sd_.create("tavlon"));
  ASSERT_TRUE(sd_.create("tavlon2"));
  const auto before = sd_.labels();
  ASSERT_EQ(before.size(), 4u);

  EXPECT_TRUE(start(dir));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  const auto after = sd_.labels();
  ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
  EXPECT_EQ(labelOf(after, "tavlon2"), labelOf(before, "tavlon2"));
  const std::string fresh = labelOf(after, "tavlon");
  EXPECT_EQ(std::count(before.begin(), before.end(), fresh), 0);
  auto marker = home_.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
}

TEST_F(StartBot, SessionsThatDoNotLast) {
  {
    testenv::ScopedEnv shell("SHELL", "/bin/true");  // the session ends as soon as it starts
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Screen oturumu doğrulanamadı\n");
  }
  {
    std::string oneLine = tmp_ / "one-line-shell";
    standIn(tmp_.path(), "one-line-shell", "read line");
    testenv::ScopedEnv shell("SHELL", oneLine);  // ends on the start line
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Oturum başlatma sırasında kapandı\n");
  }
  EXPECT_TRUE(sd_.labels().empty());
}

TEST(StartBotFailures, ScreenErrors) {
  // Failures real screen cannot be made to show come from a stand-in that logs its calls and
  // lists no session, or a session "8.tavlon" once it was asked to create one. LOG
  // stands for the bot's log.
  const std::string listsNone =
      "[ \"$1\" = -ls ] && [ ! -e created ] && { echo 'No Sockets found in /s.'; exit 1; }; ";
  const std::string lists =
      listsNone +
      "[ \"$1\" = -ls ] && [ -e created ] && printf '\\t8.tavlon\\t(Detached)\\n1 Socket in "
      "/s.\\n'; "
      "[ \"$1\" = -dmS ] && touch created; ";
  struct {
    std::string script, printed, calls;
  } kCases[] = {
      // Without a listing nothing is started: an older bot might be running.
      {"", "✗ Screen oturumları okunamadı\n✖ No such file or directory\n", ""},
      {"[ \"$1\" = -ls ] && { echo 'Directory /s must have mode 700.'; exit 1; }",
       "✗ Screen oturumları okunamadı\n✖ Directory /s must have mode 700.\n", "-ls\n"},
      {listsNone + "[ \"$1\" = -dmS ] && exit 1; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Bilinmeyen screen hatası\n",
       "-ls\n-dmS tavlon -L -Logfile LOG\n"},
      {listsNone + "[ \"$1\" = -dmS ] && { echo '  Komut zaman aşımı  ' >&2; exit 1; }; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Komut zaman aşımı\n",
       "-ls\n-dmS tavlon -L -Logfile LOG\n"},
      // screen gives some of its reasons on standard output.
      {listsNone + "[ \"$1\" = -dmS ] && { echo 'Must be connected to a terminal.'; exit 1; }; "
                   "exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Must be connected to a terminal.\n",
       "-ls\n-dmS tavlon -L -Logfile LOG\n"},
      {lists + "[ \"$4\" = stuff ] && { echo 'gönderilemedi' >&2; exit 1; }; exit 0",
       "✗ Başlatma komutu gönderilemedi\n✖ gönderilemedi\n",
       "-ls\n-dmS tavlon -L -Logfile LOG\n-ls\n-S 8.tavlon -X logfile flush 0\n"
       "-S 8.tavlon -X stuff cd '/srv/bot' && npm start\n\n"},
      {lists + "[ \"$4\" = stuff ] && { echo 'No screen session found.'; exit 1; }; exit 0",
       "✗ Başlatma komutu gönderilemedi\n✖ No screen session found.\n",
       "-ls\n-dmS tavlon -L -Logfile LOG\n-ls\n-S 8.tavlon -X logfile flush 0\n"
       "-S 8.tavlon -X stuff cd '/srv/bot' && npm start\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    testenv::TempDir tmp;
    testenv::ScopedEnv state("XDG_STATE_HOME", tmp / "state");
    testenv::ToolPath path({"sh", "touch"});
    std::string calls = c.calls;
    if (const auto at = calls.find("LOG"); at != std::string::npos) {
      calls.replace(at, 3, tmp / "state/tavlon/tavlon.log");
    }
    if (!c.script.empty()) {
      standIn(path.bin(), "screen", "cd '" + tmp.path() + "'; echo \"$*\" >> calls\n" + c.script);
    }
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = bool(startBot("/srv/bot", "tavlon")); }), c.printed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(testenv::readFile(tmp / "calls"), calls);
  }
}
