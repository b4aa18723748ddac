// Screen listing, session control and the typed start line, against real GNU screen.
#include "screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "spawn.h"
#include "testenv.h"

using namespace std::chrono_literals;

namespace {

// Each session becomes pid|name|label;. An empty list gives "", and the count of semicolons shows
// how many sessions were parsed.
std::string describe(const std::vector<screenSession>& sessions) {
  std::string out;
  for (const auto& s : sessions) out += s.pid + "|" + s.name + "|" + s.label + ";";
  return out;
}

}  // namespace

TEST(ParseSessions, Listings) {
  struct {
    std::string listing;
    std::string want;
  } kCases[] = {
      {testenv::readFile(testenv::fixture("screen-ls/dead-and-detached.txt")),
       "24130|dead1|24130.dead1;24122|tavlon|24122.tavlon;24127|my.bot|24127.my.bot;"},
      {testenv::readFile(testenv::fixture("screen-ls/no-sockets.txt")), ""},
      {"", ""},
      {"\t4242.tavlon\t(Detached)\n", "4242|tavlon|4242.tavlon;"},
      {"\t4242.tavlon\t(12/15/26 22:40:04)\t(Attached)\r\n", "4242|tavlon|4242.tavlon;"},
      {"  77.my.bot (Multi, detached)\n", "77|my.bot|77.my.bot;"},
      {"\t78.\t(Detached)\n", "78||78.;"},
      {"\u00a09.x\u00a0(Detached)\n", "9|x|9.x;"},  // Unicode spaces trim and split alike
      {"2 Sockets in /run/screen/S-root.\n", ""},
      {"There are screens on:\n\tabc.def\t(Detached)\n\t.5\n", ""},
      {"1.a\n2.b", "1|a|1.a;2|b|2.b;"},  // no line feed after the last line
  };
  // A line counts only when it starts with a numeric pid followed by a dot. The name is split at
  // the first dot only, so "my.bot" stays whole, "78." keeps an empty name, and the label is
  // pid.name. Header lines, "abc.def" and ".5" are skipped, and a trailing \r is trimmed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(describe(parseSessions(c.listing)), c.want);
  }
}

// The directory is wrapped in single quotes, and each ' inside becomes '\''. For example,
// /srv/bot's becomes '/srv/bot'\''s'. $, backquotes, ; and & stay literal inside the quotes.
TEST(StartLine, QuotesTheDirectoryForTheShell) {
  EXPECT_EQ(startLine("/root/tavlon"), "cd '/root/tavlon' && npm start\n");
  EXPECT_EQ(startLine("/srv/bot's"), "cd '/srv/bot'\\''s' && npm start\n");
  EXPECT_EQ(startLine("''"), "cd ''\\'''\\''' && npm start\n");
  EXPECT_EQ(startLine("a \"$b\" `c`;&"), "cd 'a \"$b\" `c`;&' && npm start\n");
}

// Backslash, ^ and $ each get a backslash in front. Quotes, shell punctuation and non-ASCII
// letters pass unchanged.
TEST(StuffText, EscapesWhatScreenWouldRewrite) {
  struct {
    std::string text, want;
  } kCases[] = {
      {"cd '/a' && npm start\n", "cd '/a' && npm start\n"},
      {"'\\''", "'\\\\''"},
      {"^M^[", "\\^M\\^["},
      {"$HOME ${X}", "\\$HOME \\${X}"},
      {"\\101\\n", "\\\\101\\\\n"},
      {"\"`;&|<> şğ", "\"`;&|<> şğ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stuffText(c.text), c.want);
  }
}

TEST(Sessions, ListFindAndKill) {
  testenv::ScreenDir sd;
  EXPECT_TRUE(listSessions().empty());
  EXPECT_FALSE(sessionExistsByName("tavlon"));
  ASSERT_TRUE(sd.create("tavlon2"));
  ASSERT_TRUE(sd.create("my.bot"));
  ASSERT_TRUE(sd.create("my.bot"));

  // my.bot was created twice, so three sessions are expected, each labelled pid.name.
  auto sessions = listSessions();
  ASSERT_EQ(sessions.size(), 3u);
  for (const auto& s : sessions) EXPECT_EQ(s.label, s.pid + "." + s.name);
  EXPECT_TRUE(sessionExistsByName("my.bot"));
  EXPECT_TRUE(sessionExistsByName("tavlon2"));
  EXPECT_FALSE(sessionExistsByName("tavlon"));
  EXPECT_FALSE(sessionExistsByName("Tavlon2"));
  // Lookup by name is exact and case-sensitive, and a full label does not count as a name.
  EXPECT_FALSE(sessionExistsByName(sessions[0].label));

  // By label, exactly that one of the two same-named sessions goes.
  std::string first;
  for (const auto& s : sessions) {
    // Only the first my.bot label is taken, so the kill below removes exactly one of the two
    // same-named sessions.
    if (s.name == "my.bot" && first.empty()) first = s.label;
  }
  EXPECT_TRUE(killSession(first));
  auto left = sd.labels();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), first), 0);
  EXPECT_TRUE(sessionExistsByName("my.bot"));
  // Killing a label that does not exist reports false.
  EXPECT_FALSE(killSession("no-such-session"));
}

TEST(Sessions, MissingScreenListsNothing) {
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("tavlon"));
  testenv::ToolPath path({"sh"});
  // With the tool path limited to sh, screen is not run, and listing gives an empty result instead
  // of an error, even though a session exists.
  EXPECT_TRUE(listSessions().empty());
  EXPECT_FALSE(sessionExistsByName("tavlon"));
}

TEST(StuffText, ScreenTypesTheStartLineUnchanged) {
  // Each directory gets a package whose start script records where it ran; every start line
  // goes into one session's shell, which runs them one after another.
  testenv::ScreenDir sd;
  testenv::BotHome home;  // npm's cache and TAVLON_TEST_MARKER
  testenv::TempDir tmp;
  // The names hold characters that the shell or screen would otherwise read specially: quotes, ^,
  // backslash, $, backquotes, ; and &.
  const std::string names[] = {"bot's", "a^b", "a\\b",  "a$HOME", "a\"b\"", "a`id`b",
                               "a;b",   "a&b", "x\\'y", "a\\nb",  "\\101",  "^M"};
  ASSERT_TRUE(sd.create("probe"));
  std::string want;
  for (const auto& name : names) {
    std::string dir = tmp / name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << name;
    testenv::writeFile(dir + "/package.json", R"({"name":"probe","version":"1.0.0","scripts":)"
                                              R"({"start":"pwd >> \"$TAVLON_TEST_MARKER\""}})");
    // The start line is escaped for screen and typed into the probe session's shell. That shell
    // then runs cd and npm start in this directory.
    runResult r = run({"screen", "-S", "probe", "-X", "stuff", stuffText(startLine(dir))});
    ASSERT_TRUE(r.ok) << r.stderr;
    want += dir + "\n";
  }
  std::string got;
  // The marker is polled up to 300 times every 100 ms, about 30 s in all. Polling stops early once
  // the marker is as long as the expected text.
  for (int i = 0; i < 300 && got.size() < want.size(); ++i) {
    std::this_thread::sleep_for(100ms);
    got = testenv::readFile(home.marker());
  }
  EXPECT_EQ(got, want);
}
