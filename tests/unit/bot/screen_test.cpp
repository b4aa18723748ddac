// Screen listing, session control and the typed start line, against real GNU screen.
#include "bot/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "sys/spawn.h"
#include "testenv.h"
#include "tui/keys.h"

using namespace std::chrono_literals;

namespace {

// Flattens sessions into pid|name|label and appends |state only when the state is non-empty, so
// expectations show which listing lines carried a state.
std::string describe(const std::vector<screenSession>& sessions) {
  std::string out;
  for (const auto& s : sessions) {
    out += s.pid + "|" + s.name + "|" + s.label + (s.state.empty() ? "" : "|" + s.state) + ";";
  }
  return out;
}

}  // namespace

// The cases require the following. The name is all that follows the first dot after the pid, so
// my.bot keeps its dot and "78." has an empty name. The state is taken from the last parenthesised
// group, lower-cased, as in "(Multi, detached)" or "(Dead ?)". Lines that do not start with digits
// and a dot, and the header and footer lines, give no session.
TEST(ParseSessions, Listings) {
  struct {
    std::string listing;
    std::string want;
  } kCases[] = {
      {testenv::readFile(testenv::fixture("screen-ls/dead-and-detached.txt")),
       "24130|dead1|24130.dead1|dead;24122|tavlon|24122.tavlon|detached;"
       "24127|my.bot|24127.my.bot|detached;"},
      {testenv::readFile(testenv::fixture("screen-ls/no-sockets.txt")), ""},
      {"", ""},
      {"\t4242.tavlon\t(Detached)\n", "4242|tavlon|4242.tavlon|detached;"},
      {"\t4242.tavlon\t(12/15/26 22:40:04)\t(Attached)\r\n", "4242|tavlon|4242.tavlon|attached;"},
      {"  77.my.bot (Multi, detached)\n", "77|my.bot|77.my.bot|detached;"},
      {"\t78.\t(Detached)\n", "78||78.|detached;"},
      {"\u00a09.x\u00a0(Detached)\n", "9|x|9.x|detached;"},  // Unicode spaces trim and split alike
      {"\t5.(x)\t(Dead ?)\n", "5|(x)|5.(x)|dead;"},
      {"2 Sockets in /run/screen/S-root.\n", ""},
      {"There are screens on:\n\tabc.def\t(Detached)\n\t.5\n", ""},
      {"1.a\n2.b", "1|a|1.a;2|b|2.b;"},  // no line feed after the last line
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(describe(parseSessions(c.listing)), c.want);
  }
}

// Each single quote inside the folder is written as '\'': the quote is closed, an escaped quote
// follows, and the quote is opened again. For example, bot's becomes 'bot'\''s'.
TEST(StartLine, QuotesTheDirectoryForTheShell) {
  EXPECT_EQ(startLine("/root/tavlon"), "cd '/root/tavlon' && npm start\n");
  EXPECT_EQ(startLine("/srv/bot's"), "cd '/srv/bot'\\''s' && npm start\n");
  EXPECT_EQ(startLine("''"), "cd ''\\'''\\''' && npm start\n");
  // Inside single quotes, $, backquotes, ; and & stay literal, so none of them reaches the shell
  // as syntax.
  EXPECT_EQ(startLine("a \"$b\" `c`;&"), "cd 'a \"$b\" `c`;&' && npm start\n");
  // The bot's own runtime goes first on PATH, quoted as the folder is.
  EXPECT_EQ(startLine("/root/tavlon", "/root/.local/share/tavlon/node/22.12.0/bin"),
            "cd '/root/tavlon' && PATH='/root/.local/share/tavlon/node/22.12.0/bin':\"$PATH\" "
            "npm start\n");
  EXPECT_EQ(startLine("/srv/a", "/srv/it's/bin"),
            "cd '/srv/a' && PATH='/srv/it'\\''s/bin':\"$PATH\" npm start\n");
}

// In these cases only backslash, ^ and $ gain a backslash, so screen's stuff does not read them;
// quotes, shell signs and UTF-8 pass unchanged. For example, "$HOME" becomes "\$HOME".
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

// sessionExistsByName compares the name exactly, with case, and never a label. Two sessions may
// share a name, which is why killSession takes a label; an unknown label gives false.
TEST(Sessions, ListFindAndKill) {
  testenv::ScreenDir sd;
  EXPECT_TRUE(listSessions().empty());
  EXPECT_FALSE(sessionExistsByName("tavlon"));
  ASSERT_TRUE(sd.create("tavlon2"));
  ASSERT_TRUE(sd.create("my.bot"));
  ASSERT_TRUE(sd.create("my.bot"));

  auto sessions = listSessions();
  ASSERT_EQ(sessions.size(), 3u);
  for (const auto& s : sessions) EXPECT_EQ(s.label, s.pid + "." + s.name);
  EXPECT_TRUE(sessionExistsByName("my.bot"));
  EXPECT_TRUE(sessionExistsByName("tavlon2"));
  EXPECT_FALSE(sessionExistsByName("tavlon"));
  EXPECT_FALSE(sessionExistsByName("Tavlon2"));
  EXPECT_FALSE(sessionExistsByName(sessions[0].label));

  // By label, exactly that one of the two same-named sessions goes.
  std::string first;
  for (const auto& s : sessions) {
    if (s.name == "my.bot" && first.empty()) first = s.label;
  }
  // The first my.bot label found is killed, and the other my.bot must survive, as the count and
  // sessionExistsByName check.
  EXPECT_TRUE(killSession(first));
  auto left = sd.labels();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), first), 0);
  EXPECT_TRUE(sessionExistsByName("my.bot"));
  EXPECT_FALSE(killSession("no-such-session"));
}

TEST(Sessions, CloseByNameAndReadTheWindow) {
  testenv::ScreenDir sd;
  testenv::ScopedEnv utf8("LANG",
                          "C.UTF-8");         // the window's encoding, as on an operator's terminal
  // With no session of that name, closing counts as success.
  EXPECT_TRUE(closeSessionsNamed("tavlon"));  // nothing to close
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("tavlonX"));
  ASSERT_TRUE(sd.create("tav"));
  const auto named = sessionsNamed("tavlon");
  ASSERT_EQ(named.size(), 2u);
  for (const auto& s : named) EXPECT_EQ(s.state, "detached");

  // What a shell in the window printed, as the window shows it.
  const runResult typed = typeInto(named[0], "printf 'ilk çizgi\\n\\n  son süre $HOME^A  \\n'\n");
  ASSERT_TRUE(typed.ok) << typed.stderr << typed.stdout;
  std::vector<std::string> tail;
  // The loop polls up to 40 times 50 ms until the printed line stands second from the end, just
  // above the prompt.
  for (int i = 0; i < 40 && (tail.size() < 2 || tail[tail.size() - 2] != "  son süre $HOME^A");
       ++i) {
    std::this_thread::sleep_for(50ms);
    tail = sessionTail(named[0], 3);
  }
  ASSERT_EQ(tail.size(), 3u) << testing::PrintToString(tail);
  EXPECT_EQ(tail[0], "ilk çizgi");
  EXPECT_EQ(tail[1], "  son süre $HOME^A");
  // A session that does not exist gives no lines rather than an error.
  EXPECT_TRUE(sessionTail(screenSession{"1", "x", "1.x", ""}, 3).empty());

  EXPECT_TRUE(closeSessionsNamed("tavlon"));
  std::vector<std::string> left;
  // The name is taken after the first dot of pid.name, so exact matching left tavlonX and tav
  // standing.
  for (const auto& label : sd.labels()) left.push_back(label.substr(label.find('.') + 1));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"tav", "tavlonX"}));
}

// Each piece is at most kStuffPiece bytes. It holds only whole UTF-8 characters, which
// printableText leaves unchanged. It ends in an even number of backslashes, so no escape is parted
// from the character it escapes. Joined, the pieces must equal stuffText of the whole.
TEST(StuffPieces, CutWhereScreenTakesThemWhole) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "ş^$\\界abc";
  const auto pieces = stuffPieces(text);
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& piece : pieces) {
    EXPECT_LE(piece.size(), kStuffPiece);
    // Each piece stands alone: whole characters, no escape cut from what it escapes.
    EXPECT_EQ(platform::printableText(piece), piece);
    // This counts trailing backslashes. For "x\\\\" (size 3) the last non-backslash is at 0,
    // giving 3-1-0 = 2, which is even.
    const std::size_t slashes = piece.size() - 1 - piece.find_last_not_of('\\');
    EXPECT_EQ(slashes % 2, 0u) << piece;
    joined += piece;
  }
  EXPECT_EQ(joined, stuffText(text));
  EXPECT_EQ(stuffPieces("cd '/a' && npm start\n"),
            std::vector<std::string>{"cd '/a' && npm start\n"});
  EXPECT_TRUE(stuffPieces("").empty());
}

// Trailing spaces are trimmed and blank lines skipped before the last n lines are counted. The ESC
// byte is dropped, while the rest of its sequence stays as text.
TEST(WindowTail, LastNonBlankLines) {
  EXPECT_EQ(windowTail("$ npm start\n\n> bot\n\nError: x   \n$   \n\n\n", 3),
            (std::vector<std::string>{"> bot", "Error: x", "$"}));
  EXPECT_EQ(windowTail("a\x1b[31m\nb\n", 15), (std::vector<std::string>{"a[31m", "b"}));
  // One byte a cell, as screen writes its copy; UTF-8 is taken as it is.
  EXPECT_EQ(windowTail("\xe7"
                       "al\xfd\xfe \xc3\xbc\n",
                       15),
            (std::vector<std::string>{"çalýþ ü"}));
  EXPECT_TRUE(windowTail("  \n\n", 15).empty());
}

// ToolPath limits the tools on PATH so that no screen can be found. The session exists, yet
// listing gives nothing and lookup by name fails.
TEST(Sessions, MissingScreenListsNothing) {
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("tavlon"));
  testenv::ToolPath path({"sh"});
  EXPECT_TRUE(listSessions().empty());
  EXPECT_FALSE(sessionExistsByName("tavlon"));
}

// The names hold characters that screen's stuff or the shell would otherwise rewrite. Every line
// must run in the folder it names, in order, so the marker file must list the folders exactly as
// written.
TEST(StuffText, ScreenTypesTheStartLineUnchanged) {
  // Each directory gets a package whose start script records where it ran; every start line
  // goes into one session's shell, which runs them one after another.
  testenv::ScreenDir sd;
  testenv::BotHome home;  // npm's cache and TAVLON_TEST_MARKER
  testenv::TempDir tmp;
  const std::string names[] = {"bot's", "a^b", "a\\b",  "a$HOME", "a\"b\"", "a`id`b",
                               "a;b",   "a&b", "x\\'y", "a\\nb",  "\\101",  "^M"};
  ASSERT_TRUE(sd.create("probe"));
  std::string want;
  for (const auto& name : names) {
    std::string dir = tmp / name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << name;
    testenv::writeFile(dir + "/package.json", R"({"name":"probe","version":"1.0.0","scripts":)"
                                              R"({"start":"pwd >> \"$TAVLON_TEST_MARKER\""}})");
    // This goes through screen -X stuff with stuffText directly, not through typeInto.
    runResult r = run({"screen", "-S", "probe", "-X", "stuff", stuffText(startLine(dir))});
    ASSERT_TRUE(r.ok) << r.stderr;
    want += dir + "\n";
  }
  std::string got;
  // The test polls up to 300 times 100 ms, since each npm start takes its own time in the shell.
  for (int i = 0; i < 300 && got.size() < want.size(); ++i) {
    std::this_thread::sleep_for(100ms);
    got = testenv::readFile(home.marker());
  }
  EXPECT_EQ(got, want);
}

// The cases require the following. Exit code 1 with a listing or "No Sockets found" is no failure,
// since screen -ls ends non-zero then. Otherwise the message is the first output line, then stderr
// trimmed, then a text naming the exit code. Exit 124 is a failure even with listing-like output.
TEST(ListingFailure, OnlyAListingCounts) {
  const struct {
    runResult result;
    std::optional<std::string> failure;
  } kCases[] = {
      {{false, 1, "No Sockets found in /run/screen/S-root.\n\n", ""}, std::nullopt},
      {{true, 0, "There is a screen on:\n\t1.a\t(Detached)\n1 Socket in /tmp/s.\n", ""},
       std::nullopt},
      {{false, 1, testenv::readFile(testenv::fixture("screen-ls/dead-and-detached.txt")), ""},
       std::nullopt},
      {{false, 1, "Directory /tmp/s must have mode 700.\n", ""},
       "Directory /tmp/s must have mode 700."},
      {{false, 1, "You are not the owner of /tmp/s.\n", ""}, "You are not the owner of /tmp/s."},
      {{false, 124, "", "time limit\n"}, "time limit"},
      {{false, 127, "", ""}, "screen -ls çıkış kodu 127"},
      // A time-out that cut a listing short is still no listing.
      {{false, 124, "No Sockets found in /tmp/s.\n", ""}, "No Sockets found in /tmp/s."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result.stdout);
    EXPECT_EQ(listingFailure(c.result), c.failure);
  }
}

TEST(TypeInto, NeverTypesAControlCharacter) {
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("t"));
  const auto sessions = sessionsNamed("t");
  ASSERT_EQ(sessions.size(), 1u);
  // The line holds \x15, so typeInto refuses it with exit code 1 and the stderr text below. A
  // plain line with its ending line feed is still accepted afterwards.
  const runResult r = typeInto(sessions[0], "cd '/x\x15' && touch /tmp/never\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.stderr, "Kontrol karakteri içeren bir satır oturuma yazılmaz.");
  EXPECT_TRUE(typeInto(sessions[0], "true\n").ok);
}
