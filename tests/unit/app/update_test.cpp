// The update's decisions: what it carries over, what a new template adds, what changed.
#include "app/update.h"

#include <gtest/gtest.h>

using Names = std::vector<std::string>;

TEST(UpdateRules, CarriesTheOperatorsFilesButNotWhatNpmMakes) {
  using namespace std::string_literals;
  // The s suffix makes a std::string that keeps the embedded NULs. The doubled NUL yields an empty
  // entry that is dropped, leaving 10 of the 11 pieces.
  const Names listed = nulSeparated(
      "notlar.txt\0logs/a.log\0\0node_modules/x/index.js\0"
      "package-lock.json\0sub/package-lock.json\0../dış\0/etc/x\0"
      "a/../../b\0eklenti/\0node_modulesx"s);
  EXPECT_EQ(listed.size(), 10u);
  // Dropped paths are absolute ones, ones that climb out with .., anything under node_modules and
  // the top-level package-lock.json. A nested lock file and a name that only starts with
  // node_modules are kept.
  EXPECT_EQ(carriedPaths(listed), (Names{"notlar.txt", "logs/a.log", "sub/package-lock.json",
                                         "eklenti/", "node_modulesx"}));
  EXPECT_EQ(nulSeparated(""), Names{});
}

// Keys under server, bots and bot are never reported. Only keys the config lacks count, so changed
// values do not. The comparison descends only where both sides hold mappings.
TEST(UpdateRules, KeysTheNewTemplateAddsBelowTheInstallsOwnSections) {
  const std::string config =
      "server: {ip: h}\nbots: []\nsettings:\n  reconnect: true\n  list: [1]\nlogging: düz\n";
  const struct {
    std::string tmpl;
    Names want;
  } kCases[] = {
      {"bot: {username: a}\nserver: {ip: h, yeni: 1}\nbots: [{x: 1}]\n", {}},
      {"settings:\n  reconnect: false\n  delay: 5\n  list: [1, 2]\nweb:\n  port: 1\n",
       {"settings.delay", "web"}},
      {"settings:\n  reconnect: {deep: 1}\nlogging:\n  level: info\n", {}},
      {"- not a mapping\n", {}},
      {"a: 1\na: 2\n", {}},
  };
  // A template that is not a mapping or has a duplicate key yields nothing, and so does a config
  // that fails to parse.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(newTemplateKeys(c.tmpl, config), c.want);
  }
  EXPECT_EQ(newTemplateKeys("web: 1\n", "bots: ["), Names{});
}

TEST(UpdateRules, CommitsAndTheLinesThatSayWhatChanged) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  // Only the exact ref matches, so refs/heads/mainx is skipped; lines without a hash give an empty
  // result.
  EXPECT_EQ(
      remoteCommit(hash + "\trefs/heads/main\n" + hash + "\trefs/heads/mainx\n", "refs/heads/main"),
      hash);
  EXPECT_EQ(remoteCommit("warning: x\n", "HEAD"), "");
  EXPECT_EQ(remoteCommit("zz\tHEAD\n", "HEAD"), "");
  EXPECT_EQ(shortCommit(hash), "0123456");

  std::string log;
  for (int k = 1; k <= 12; ++k)
    log += "abc" + std::to_string(k) + " Konu " + std::to_string(k) + "\n";
  // The second argument is the total count: ten lines are shown and the rest is summed up as 25 −
  // 10 = 15 more.
  const Names lines = changeLines(log, 25);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.front(), "abc1 Konu 1");
  EXPECT_EQ(lines[9], "abc10 Konu 10");
  EXPECT_EQ(lines.back(), "… ve 15 commit daha");
  EXPECT_EQ(changeLines("a1 bir\n", 1), Names{"a1 bir"});

  EXPECT_EQ(nameList({"a", "b"}, 8), "a, b");
  // Two names shown out of three leaves 3 − 2 = 1 more file.
  EXPECT_EQ(nameList({"a", "b", "c"}, 2), "a, b ve 1 dosya daha");
}

// The upstream commit's subjects, keys and file names reach the operator's terminal: what a
// terminal would obey in them is written out.
TEST(UpdateRules, UpstreamTextsAreShownWrittenOut) {
  // Escape, bell and directional bytes from upstream come out written as escape text rather than
  // raw.
  EXPECT_EQ(changeLines("a1 bir\x1b]2;x\x07\n", 1), Names{R"(a1 bir\x1b]2;x\x07)"});
  EXPECT_EQ(newTemplateKeys("\"w\\e[2J\": 1\n", "bots: []\n"), Names{R"(w\x1b[2J)"});
  EXPECT_EQ(nameList({"a\xe2\x80\xae.txt", "b"}, 8), R"(a\u202e.txt, b)");
}
