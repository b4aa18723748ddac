// The Node.js choice kept with a bot: its file, git's exclude, and the PATH it gives.
#include "bot/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testenv.h"

// runtimeRecordText writes a header comment and then key: value lines, with known as yes or no and
// one required: line for each range; parseRuntimeRecord must give back each field.
TEST(BotRuntime, TheRecordReadsBackAndRefusesWhatPathCannotHold) {
  const botRuntimeRecord record{
      "/root/.local/share/tavlon/node/22.12.0", {">=18", "^22 || ^24"}, true};
  const std::string text = runtimeRecordText(record);
  EXPECT_EQ(text,
            "# The Node.js this bot runs under, kept by tavlon.\n"
            "node: /root/.local/share/tavlon/node/22.12.0\nknown: yes\n"
            "required: >=18\nrequired: ^22 || ^24\n");
  const auto back = parseRuntimeRecord(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->runtime, record.runtime);
  EXPECT_EQ(back->required, record.required);
  EXPECT_TRUE(back->known);
  // "node: system" reads back as an empty runtime, the same value that writeBotRuntime later takes
  // to clear the bot's own runtime.
  EXPECT_EQ(parseRuntimeRecord("node: system\nknown: no\n")->runtime, "");
  // Refused are: no node line, a relative path, a colon (PATH uses it to split entries), control
  // bytes, and a line without the key's colon. The literal is broken after \x9b because a hex
  // escape would otherwise take the following 2 as one more digit.
  for (const char* bad :
       {"", "known: yes\n", "node: relative/path\n", "node: /a:b\n", "node: /a\x1b[2J\n",
        "node: /a\xc2\x9b"
        "2J\n",
        "node /a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseRuntimeRecord(bad));
  }
}

TEST(BotRuntime, KeptBesideTheBotOutOfGitsSightAndFirstOnPath) {
  testenv::TempDir dir, data;
  testenv::ScopedEnv xdg("XDG_DATA_HOME", data.path());
  const std::string runtime = data / "tavlon/node/22.12.0";
  std::filesystem::create_directories(runtime + "/bin");
  testenv::writeScript(runtime + "/bin/node", "echo v22.12.0");
  ASSERT_EQ(testenv::call({"git", "init", "-q"}, dir.path()), 0);
  // Before any record is written, there is neither a folder nor an error.
  EXPECT_EQ(botRuntime(dir.path()).bin, std::nullopt);
  EXPECT_EQ(botRuntime(dir.path()).error, std::nullopt);
  EXPECT_TRUE(runtimeEnv(std::nullopt).empty());
  // Twice: the exclude line is added once.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(writeBotRuntime(dir.path(), {runtime, {">=22"}, true}), std::nullopt);
  }
  EXPECT_EQ(botRuntime(dir.path()).bin, runtime + "/bin");
  EXPECT_EQ(botRuntime(dir.path()).error, std::nullopt);
  testenv::ScopedEnv path("PATH", "/usr/bin:/bin");
  EXPECT_EQ(runtimeEnv(botRuntime(dir.path()).bin).at("PATH"), runtime + "/bin:/usr/bin:/bin");
  EXPECT_EQ(testenv::callOutput({"git", "status", "--porcelain"}, dir.path()), "");
  const std::string exclude = testenv::readFile(dir / ".git/info/exclude");
  // The 14 is the length of "/.tavlon-node\n": 13 characters and the line feed.
  EXPECT_EQ(exclude.substr(exclude.size() - 14), "/.tavlon-node\n");
  // find equal to rfind means the line appears once, although the record was written twice.
  EXPECT_EQ(exclude.find("/.tavlon-node"), exclude.rfind("/.tavlon-node"));

  // An empty runtime removes the record's effect: botRuntime then gives no folder to put on PATH.
  EXPECT_EQ(writeBotRuntime(dir.path(), {"", {">=22"}, true}), std::nullopt);
  EXPECT_EQ(botRuntime(dir.path()).bin, std::nullopt);
}
