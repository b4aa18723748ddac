// The process-tree check that tells a running bot from a session whose start line ended.
#include "bot/proctree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "testenv.h"

using namespace std::chrono_literals;

// The cmdline argument holds the arguments separated and ended by NUL bytes, so the std::string
// length of 10 is needed to keep them; the trailing NUL must not leave a trailing space in the
// joined command.
TEST(ProcessEntry, ReadsStatAndCommandLine) {
  // A name with spaces and parentheses ends at the last ')'.
  const std::string stat =
      "4242 (npm start (x)) S 4200 4242 4200 0 -1 4194560 1 0 0 0 3 1 0 0 20 0 11 0 "
      "987654 1000 100 18446744073709551615\n";
  const auto e = parseProcessEntry(stat, std::string("npm\0start\0", 10));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->pid, 4242);
  EXPECT_EQ(e->ppid, 4200);
  EXPECT_EQ(e->state, 'S');
  // The start time is the 22nd stat field: after pid, name and state, 987654 is the nineteenth
  // number in the test line.
  EXPECT_EQ(e->startTicks, 987654);
  EXPECT_EQ(e->command, "npm start");
  EXPECT_EQ(parseProcessEntry(stat, "")->command, "[npm start (x)]");  // a zombie has none
  // Rejected are: empty text, a name whose ')' never comes, too few fields after ')' to reach the
  // start time, and a pid that is not a number even though every later field is there.
  for (const char* bad :
       {"", "4242 (x S 1", "4242 (x) S 1 2 3", "x (y) S 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0"}) {
    EXPECT_FALSE(parseProcessEntry(bad, "").has_value()) << bad;
  }
  // This process, as /proc shows it.
  const auto self = parseProcessEntry(testenv::readFile("/proc/self/stat"),
                                      testenv::readFile("/proc/self/cmdline"));
  ASSERT_TRUE(self.has_value());
  // Comparing with getpid and getppid checks the parser against the kernel's real layout, not only
  // against the hand-written line.
  EXPECT_EQ(self->pid, getpid());
  EXPECT_EQ(self->ppid, getppid());
}

// The second argument to findBotProcess is the screen server's pid. The cases require the
// following. The server's child is the window's shell. The bot is a live child of that shell, or a
// live child of a zombie child. Anything outside that tree is ignored. A table without the server
// gives Unknown, not Stopped.
TEST(FindBotProcess, ProcessesBelowTheSessionsShell) {
  // 100 is the screen server, 101 its window's shell.
  const processEntry server{100, 1, 'S', 10, "SCREEN -dmS tavlon"};
  const processEntry shell{101, 100, 'S', 11, "/bin/sh"};
  const processEntry npm{102, 101, 'S', 500, "npm start"};
  const processEntry node{103, 102, 'S', 520, "node index.js"};
  const processEntry other{200, 1, 'S', 12, "sleep 99"};
  struct {
    const char* what;
    std::vector<processEntry> table;
    BotState state;
    int pid;
  } kCases[] = {
      {"npm and node below the shell", {server, shell, npm, node, other}, BotState::Running, 102},
      {"only the shell", {server, shell, other}, BotState::Stopped, 0},
      {"npm ended, not yet reaped",
       {server, shell, {102, 101, 'Z', 500, "[npm]"}},
       BotState::Stopped,
       0},
      {"node outlived a zombie npm",
       {server, shell, {102, 101, 'Z', 500, "[npm]"}, node},
       BotState::Running,
       103},
      {"a process elsewhere does not count",
       {server, shell, other, {300, 200, 'S', 1, "x"}},
       BotState::Stopped,
       0},
      {"no such server", {shell, npm, node}, BotState::Unknown, 0},
      {"empty table", {}, BotState::Unknown, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The expected startedAt 1700000005 for npm is 1700000000 plus its 500 start ticks divided by
    // the last argument, 100.
    const botProcess bot = findBotProcess(c.table, 100, 1700000000, 100);
    EXPECT_EQ(bot.state, c.state);
    EXPECT_EQ(bot.pid, c.pid);
    // Only the npm case checks command and start time; the case with pid 103 checks state and pid
    // alone.
    if (c.pid == 102) {
      EXPECT_EQ(bot.command, "npm start");
      EXPECT_EQ(bot.startedAt, 1700000005);
    }
  }
}

// A fresh session's shell has no child, so it reads Stopped. A label whose pid no process has
// reads Unknown. Screen runs the typed line on its own time, so the test polls up to 100 times 50
// ms for the sleep to appear below the shell.
TEST(CheckBot, RealSession) {
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("tavlon"));
  const auto sessions = sessionsNamed("tavlon");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(checkBot(sessions[0]).state, BotState::Stopped);
  EXPECT_EQ(checkBot(screenSession{"999999999", "x", "999999999.x", ""}).state, BotState::Unknown);

  ASSERT_TRUE(typeInto(sessions[0], "exec 2>/dev/null; sleep 30\n").ok);
  botProcess bot;
  for (int i = 0; i < 100 && bot.state != BotState::Running; ++i) {
    std::this_thread::sleep_for(50ms);
    bot = checkBot(sessions[0]);
  }
  EXPECT_EQ(bot.state, BotState::Running);
  EXPECT_EQ(bot.command, "sleep 30");
  // The start time is only bounded, above a fixed past value and not after now, because the test
  // cannot know the exact second the sleep began.
  EXPECT_GT(bot.startedAt, 1600000000);
  EXPECT_LE(bot.startedAt, std::int64_t(time(nullptr)));
}

TEST(BotMarker, EnvironAndStatusTexts) {
  const std::string environ("HOME=/root\0TAVLON_BOTX=no\0TAVLON_BOT=tavlon:12-34\0TAVLON_BOT=b\0",
                            58);
  // environValue matches the whole key before '=': TAVLON_BOTX is not taken for TAVLON_BOT, and a
  // mere prefix such as TAVLON finds nothing.
  EXPECT_EQ(environValue(environ, "TAVLON_BOT"), "tavlon:12-34");
  EXPECT_EQ(environValue(environ, "HOME"), "/root");
  EXPECT_FALSE(environValue(environ, "TAVLON").has_value());
  EXPECT_FALSE(environValue("", "TAVLON_BOT").has_value());
  // A key that is present with nothing after '=' gives an empty string, which differs from the
  // nullopt given for a missing key.
  EXPECT_EQ(environValue(std::string("TAVLON_BOT=\0", 12), "TAVLON_BOT"), "");
  EXPECT_EQ(markerValue("tavlon", "12-34"), "tavlon:12-34");
  // markerSession keeps the part before the colon, and the whole text when there is none.
  EXPECT_EQ(markerSession("my-bot:12-34"), "my-bot");
  EXPECT_EQ(markerSession("plain"), "plain");
  EXPECT_EQ(realUid("Name:\tnode\nUid:\t1000\t1000\t1000\t1000\nGid:\t0\n"), 1000);
  // Status text without a Uid: line gives -1.
  EXPECT_EQ(realUid("Name:\tnode\n"), -1);
  EXPECT_EQ(realUid(testenv::readFile("/proc/self/status")), int(getuid()));
}

// Membership here rests on the marker and uid, not on parentage. Marked processes of this session
// and user count wherever their parent is, but the marked server and shell never do. An unmarked
// process counts only below a listed server.
TEST(BotMembers, MarkedProcessesWhateverTheirParent) {
  const auto marked = [](processEntry e, int uid = 0, std::string m = "tavlon:1") {
    e.uid = uid;
    e.marker = std::move(m);
    return e;
  };
  // 100 is the screen server, 101 its window's shell, 102 npm and 103 node.
  const processEntry server = marked({100, 1, 'S', 10, "SCREEN -dmS tavlon"});
  const processEntry shell = marked({101, 100, 'S', 11, "/bin/sh"});
  const processEntry npm = marked({102, 101, 'S', 500, "npm start"});
  const processEntry node = marked({103, 102, 'S', 520, "node index.js"});
  // The orphan reuses pid 103 with parent 1, as node looks once npm has exited and node has been
  // reparented.
  const processEntry orphan = marked({103, 1, 'S', 520, "node index.js"});
  struct {
    const char* what;
    std::vector<processEntry> table;
    std::vector<int> servers;
    BotState state;
    int pid;
    std::size_t members;
  } kCases[] = {
      {"npm and node", {server, shell, npm, node}, {100}, BotState::Running, 102, 2},
      {"node outlived npm and its session", {orphan}, {}, BotState::Running, 103, 1},
      {"node outlived npm, the session lives",
       {server, shell, orphan},
       {100},
       BotState::Running,
       103,
       1},
      {"the session's server and shell alone", {server, shell}, {100}, BotState::Stopped, 0, 0},
      {"the marked server found without a listing", {server, shell}, {}, BotState::Stopped, 0, 0},
      {"node stopped by a signal",
       {server, shell, npm, marked({103, 102, 'T', 520, "node index.js"})},
       {100},
       BotState::Suspended,
       103,
       2},
      {"a zombie is no bot", {marked({103, 1, 'Z', 520, "[node]"})}, {}, BotState::Stopped, 0, 0},
      {"another user's marker",
       {marked({103, 1, 'S', 520, "node"}, 1000)},
       {},
       BotState::Stopped,
       0,
       0},
      {"another session's marker",
       {marked({103, 1, 'S', 520, "node"}, 0, "other:1")},
       {},
       BotState::Stopped,
       0,
       0},
      {"an unmarked bot below a listed session",
       {{100, 1, 'S', 10, "SCREEN"}, {101, 100, 'S', 11, "sh"}, {102, 101, 'S', 500, "npm start"}},
       {100},
       BotState::Running,
       102,
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The arguments are the session name, the uid whose markers count (0), and the screen server
    // pids that a listing found.
    const auto members = botMembers(c.table, "tavlon", 0, c.servers);
    EXPECT_EQ(members.size(), c.members);
    // judgeBot takes the same two numbers that findBotProcess takes. A stopped ('T') member makes
    // the state Suspended and picks that member's pid.
    const botProcess bot = judgeBot(members, 1700000000, 100);
    EXPECT_EQ(bot.state, c.state);
    EXPECT_EQ(bot.pid, c.pid);
  }
  // Ending the bot ends its server and shell as well, and nothing of another session.
  const auto targets = botTargets(
      {server, shell, npm, node, marked({200, 1, 'S', 9, "x"}, 0, "other:1")}, "tavlon", 0, {});
  // The four targets are server, shell, npm and node; pid 200 carries another session's marker.
  EXPECT_EQ(targets.size(), 4u);
}
