// Tests of the template merge and of writing bilgiler.yml.
#include "install/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"
#include "yaml/yaml.h"

namespace yaml = platform::yaml;
using testenv::commentLines;
using testenv::entries;

namespace {

// The empty last field means no home key is written; kBots shows this bot's game section with a
// mode and nothing else.
const std::vector<botInfo> kOneBot = {{"abc", "pw", "vadi", ""}};
// One account per case that needs care: a name with an underscore, the password "yes", which must
// come out quoted so it reads back as a string, and a sixteen-character name whose password and
// home are not ASCII, the home also holding a space.
const std::vector<botInfo> kThreeBots = {
    {"Oyuncu_1", "123456", "survival", "evim"},
    {"abc", "yes", "skyblock", ""},
    {"SixteenCharName1", "şğı", "vadi", "çiftlik ğüş"},
};

// The exact server section buildConfig writes for the host, port and version merge passes; the
// version is quoted so it reads back as a string rather than a number.
const std::string kServer = "server:\n  ip: h\n  port: 25565\n  version: \"1.20\"\n";
// The bots section written for kOneBot, in the key order the merge uses.
const std::string kBots =
    "bots:\n  - username: abc\n    password: pw\n    game:\n      mode: vadi\n";
// Expected messages. kInvalid and kTooDeep are prefixes that stand before the YAML reader's own
// "line:column: text" error.
const std::string kNotObject = "şablon geçerli bir YAML nesnesi değil";
const std::string kInvalid = "oluşturulan config geçersiz: ";
const std::string kTooDeep = "şablon çok derin (en çok 1000 düzey iç içe olabilir): ";

// Always the same server arguments, so every expected output can be assembled from kServer and
// kBots.
ConfigText merge(const std::string& tmpl, const std::vector<botInfo>& bots = kOneBot) {
  return buildConfig(tmpl, "h", 25565, "1.20", bots);
}

// Compares texts by their data rather than their layout. A read error becomes a string so the
// comparison fails and shows it. A text without documents gives "".
std::string readBack(const std::string& text) {
  yaml::DataResult read = yaml::readData(text);
  if (read.error) return "error: " + *read.error;
  return read.documents.empty() ? "" : yaml::describe(read.documents[0]);
}

// Runs the step with standard output captured: its result and what it printed.
std::pair<bool, std::string> step(const std::string& dir,
                                  const std::vector<botInfo>& bots = kOneBot) {
  // The capture must be taken back with GetCapturedStdout before another one starts, so the step
  // runs in between and nothing else.
  testing::internal::CaptureStdout();
  const bool ok = writeConfigStep(dir, "h", 25565, "1.20", bots);
  return {ok, testing::internal::GetCapturedStdout()};
}

// Permission bits only. A failed stat gives 0, which no expectation such as 0600 can match.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

// A template without server or bots gets both appended, server first. Keys already present are
// replaced where they stand. Only a top-level, exact-case bot pair is dropped, together with its
// comments. Of two bot pairs only the first goes, so "bot: 2" stays.
TEST(BuildConfig, PlacesServerAndBotsAndDropsBot) {
  struct {
    const char* name;
    std::string tmpl, want;
  } kCases[] = {
      {"neither section", "# top\n\na: 1 # kept\n", "# top\n\na: 1 # kept\n" + kServer + kBots},
      {"bots only", "bots: old # gone\nz: 1\n", kBots + "z: 1\n" + kServer},
      {"both, in the template's order", "bots: []\nx: 1\nserver: {ip: old}\n",
       kBots + "x: 1\n" + kServer},
      {"bot between pairs", "a: 1\n# about bot\nbot:\n  x: 1 # x\n  # end of bot\nb: 2\n",
       "a: 1\nb: 2\n" + kServer + kBots},
      {"two bot pairs", "bot: 1\nbot: 2\n", "bot: 2\n" + kServer + kBots},
      {"capitalised keys", "Server: 1\nSERVER: 2\nBots: 3\n",
       "Server: 1\nSERVER: 2\nBots: 3\n" + kServer + kBots},
      {"nested server", "a:\n  server: keep\n  bot: keep\n",
       "a:\n  server: keep\n  bot: keep\n" + kServer + kBots},
      {"quoted key", "\"server\": old # gone\n",
       "\"server\":\n  ip: h\n  port: 25565\n  version: \"1.20\"\n" + kBots},
      {"key keeps its comments", "# above\nserver: # key\n  # gone\n  old: 1 # gone\n",
       "# above\nserver: # key\n  ip: h\n  port: 25565\n  version: \"1.20\"\n" + kBots},
      {"first document only", "a: 1\n---\nb: 2\n", "a: 1\n" + kServer + kBots},
      // A lone CR ends a line as LF does; the comment must not swallow the lines after it.
      {"old Mac line breaks", "a: 1 # one\rb: 2\r\nc: 3\r",
       "a: 1 # one\nb: 2\nc: 3\n" + kServer + kBots},
  };
  // Each case is traced by name so a failure tells which template broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ConfigText got = merge(c.tmpl);
    // The streamed message is evaluated only when the assertion fails, that is when error is set.
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.text, c.want);
  }
}

TEST(BuildConfig, Failures) {
  struct {
    const char* name;
    std::string tmpl, message;
    bool wrapped;  // "oluşturulan config geçersiz" around the reader's error
  } kCases[] = {
      {"empty", "", kNotObject, false},
      {"only comments", "# nothing\n", kNotObject, false},
      {"empty document", "---\n...\n", kNotObject, false},
      {"a list", "- a\n- b\n", kNotObject, false},
      {"a scalar", "just text\n", kNotObject, false},
      {"malformed", "a: [1\n", "2:1: flow sequence without a closing bracket", false},
      // libfyaml alone would stop reading at the bad byte and drop the rest without a word.
      {"not UTF-8 in a comment", "a: 1 # \xffx\nb: 2\n", "1:8: invalid UTF-8", false},
      {"NUL in a comment", std::string("a: 1\nb: 2 # \0x\nc: 3\n", 20), "2:8: NUL character",
       false},
      {"tab before a block entry in an explicit key", "? a:\t- b\nx: 1\n",
       "1:5: cannot use tab for indentation of block entry", false},
      {"three bot pairs", "bot: 1\nbot: 2\nbot: 3\n", kInvalid + "2:1: duplicate key", true},
      {"two server pairs", "server: 1\nserver: 2\n", kInvalid + "5:1: duplicate key", true},
      {"repeated nested key", "a:\n  b: 1\n  b: 2\n", kInvalid + "3:3: duplicate key", true},
      {"alias into the replaced server", "server: &s {ip: x}\nother: *s\n",
       kInvalid + "5:9: invalid alias", true},
      {"alias into the removed bot", "bot:\n  name: &n x\ncopy: *n\n",
       kInvalid + "1:8: invalid alias", true},
      {"nested too deep", "a: " + std::string(30000, '[') + std::string(30000, ']') + "\n",
       kTooDeep + "1:1003: collections nested deeper than 1000 levels", false},
  };
  // Every case must fail in the same way: a message, no text, and a cause only when the error is
  // wrapped.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Nothing may reach standard error; all the library's complaints must end up in the returned
    // error.
    testing::internal::CaptureStderr();
    ConfigText got = merge(c.tmpl);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, c.message);
    // On failure no partial text is handed back.
    EXPECT_EQ(got.text, "");
    // A wrapped error keeps the reader's error as its cause, so the cause's message prefixed with
    // kInvalid must give the whole message.
    if (c.wrapped) {
      ASSERT_TRUE(got.error->cause);
      EXPECT_EQ(kInvalid + got.error->cause->message, c.message);
    } else {
      // Errors found while reading the template itself have no inner cause.
      EXPECT_FALSE(got.error->cause);
    }
  }
}

// Reading the output back checks the types: the port is a number, the version stays a string,
// "yes" stays a string, and a bot with an empty home gets no home key.
TEST(BuildConfig, AccountsReadBackWithTheirTypes) {
  ConfigText got = buildConfig("x: 1\n", "play.örnek.net", 25566, "1.20", kThreeBots);
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(readBack(got.text),
            "{\"x\": 1, "
            "\"server\": {\"ip\": \"play.örnek.net\", \"port\": 25566, \"version\": \"1.20\"}, "
            "\"bots\": ["
            "{\"username\": \"Oyuncu_1\", \"password\": \"123456\", "
            "\"game\": {\"mode\": \"survival\", \"home\": \"evim\"}}, "
            "{\"username\": \"abc\", \"password\": \"yes\", \"game\": {\"mode\": \"skyblock\"}}, "
            "{\"username\": \"SixteenCharName1\", \"password\": \"şğı\", "
            "\"game\": {\"mode\": \"vadi\", \"home\": \"çiftlik ğüş\"}}]}");
  // Non-ASCII text is written as it is, without escapes.
  EXPECT_NE(got.text.find("    password: şğı\n"), std::string::npos) << got.text;
  EXPECT_NE(got.text.find("      home: çiftlik ğüş\n"), std::string::npos) << got.text;
  // The password "yes" must be quoted.
  EXPECT_NE(got.text.find("    password: \"yes\"\n"), std::string::npos) << got.text;

  // With no bots the section is still written, as an empty flow list.
  ConfigText none = merge("x: 1\n", {});
  ASSERT_FALSE(none.error);
  EXPECT_EQ(none.text, "x: 1\n" + kServer + "bots: []\n");
}

// The output must match the stored expected file byte for byte, comments and layout included.
TEST(BuildConfig, RealisticTemplate) {
  const std::string tmpl = testenv::readFile(testenv::fixture("yaml/bot-template.yml"));
  ConfigText got =
      buildConfig(tmpl, "play.örnek.net", 25566, "1.20", {kThreeBots[0], kThreeBots[1]});
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.text, testenv::readFile(testenv::fixture("yaml/bot-template.out.yml")));
  // Each string must be absent from the merged text, so values from the replaced or dropped
  // sections cannot leak through.
  for (const char* gone : {"OLD-", "eski", "ornek", "1.8.9"}) {
    EXPECT_EQ(got.text.find(gone), std::string::npos) << gone;
  }
}

// Large, heavily commented plugin configurations: every comment line survives in order and the
// data reads back unchanged apart from the two merged sections.
TEST(BuildConfig, RealWorldTemplatesKeepEveryComment) {
  // The templates lie outside the source tree. A checkout without them skips the test instead of
  // failing.
  const std::string dir = std::string(TAVLON_SOURCE_DIR) + "/../shared/yaml-real";
  std::vector<std::string> files;
  for (const std::string& name : entries(dir)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".yml") == 0) files.push_back(name);
  }
  if (files.empty()) GTEST_SKIP() << "no templates in " << dir;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string tmpl = testenv::readFile(dir + "/" + name);
    ConfigText got = merge(tmpl);
    ASSERT_FALSE(got.error) << got.error->message;

    // Every template comment line must appear in the output in the same order. Other lines may
    // come in between.
    const std::vector<std::string> want = commentLines(tmpl);
    const std::vector<std::string> have = commentLines(got.text);
    std::size_t at = 0, kept = 0;
    for (const std::string& c : want) {
      // The search starts just past the previous match. For wanted [A, B] and output [B, A], A is
      // found at index 1, B is then sought from index 2, and B is reported lost.
      const auto it = std::find(have.begin() + static_cast<std::ptrdiff_t>(at), have.end(), c);
      if (it == have.end()) {
        ADD_FAILURE() << "comment lost: " << c;
        // A lost comment does not move the start point, so the comments after it can still be
        // found.
        continue;
      }
      at = static_cast<std::size_t>(it - have.begin()) + 1;
      ++kept;
    }
    // Prints the count so a run shows how much survived even when every comment is kept.
    std::printf("%s: %zu of %zu comment lines kept\n", name.c_str(), kept, want.size());

    // The expected data is the original mapping with server and bots appended. That holds only for
    // templates without a top-level server, bots or bot key, because those would be replaced or
    // dropped in place.
    const std::string original = readBack(tmpl);
    const std::string merged = readBack(got.text);
    // The closing brace shows the description is a mapping, so cutting the last character and
    // appending pairs is sound.
    ASSERT_EQ(original.back(), '}');
    EXPECT_EQ(merged, original.substr(0, original.size() - 1) +
                          ", \"server\": {\"ip\": \"h\", "
                          "\"port\": 25565, \"version\": \"1.20\"}, \"bots\": [{\"username\": "
                          "\"abc\", \"password\": \"pw\", \"game\": {\"mode\": \"vadi\"}}]}");
  }
}

// Both files exist and the example wins as template. The old file's 0644 mode does not carry over:
// the result is 0600. The folder "sub" does not exist, yet the step succeeds and prints the
// reduced path.
TEST(WriteConfigStep, ExampleIsTheTemplateAndTheFileIsPrivate) {
  testenv::TempDir dir;
  ASSERT_TRUE(testenv::writeFile(dir / "bilgiler.example.yml", "a: 1 # from example\n"));
  ASSERT_TRUE(testenv::writeFile(dir / "bilgiler.yml", "old: file\n"));
  ASSERT_EQ(::chmod((dir / "bilgiler.yml").c_str(), 0644), 0);

  auto [ok, out] = step(dir.path() + "/./sub/..//", kThreeBots);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "✓ Config yazıldı: " + dir.path() + "/bilgiler.yml (3 bot)\n");
  EXPECT_EQ(testenv::readFile(dir / "bilgiler.yml"),
            merge("a: 1 # from example\n", kThreeBots).text);
  EXPECT_EQ(modeOf(dir / "bilgiler.yml"), 0600u);
  // Nothing else is left behind in the folder.
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"bilgiler.example.yml", "bilgiler.yml"}));
}

// With no example, the existing config is the template; its bot pair goes and its other keys stay.
TEST(WriteConfigStep, ConfigIsItsOwnTemplate) {
  testenv::TempDir dir;
  ASSERT_TRUE(testenv::writeFile(dir / "bilgiler.yml", "bot: {username: x}\nkeep: 1\n"));
  auto [ok, out] = step(dir.path());
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "✓ Config yazıldı: " + dir.path() + "/bilgiler.yml (1 bot)\n");
  EXPECT_EQ(testenv::readFile(dir / "bilgiler.yml"), "keep: 1\n" + kServer + kBots);
  EXPECT_EQ(modeOf(dir / "bilgiler.yml"), 0600u);
}

// Each failure prints a line for itself, then one for its cause, and leaves the folder as it was.
TEST(WriteConfigStep, FailuresPrintTheirLinesAndKeepTheOldFile) {
  testenv::TempDir dir;
  const std::string config = dir / "bilgiler.yml";
  const std::string example = dir / "bilgiler.example.yml";

  // With neither file present, the message names the config path and nothing is created.
  auto [missingOk, missing] = step(dir.path());
  EXPECT_FALSE(missingOk);
  EXPECT_EQ(missing, "✗ Config şablonu bulunamadı: " + config + "\n");
  EXPECT_TRUE(entries(dir.path()).empty());

  ASSERT_TRUE(testenv::writeFile(config, "old: file\n"));
  // An example that cannot be read is an error even though a config exists; the step does not fall
  // back to the config.
  ASSERT_EQ(::mkdir(example.c_str(), 0755), 0);
  auto [unreadableOk, unreadable] = step(dir.path());
  EXPECT_FALSE(unreadableOk);
  EXPECT_EQ(unreadable, "✗ Config şablonu okunamadı\n✖ " + example + ": düzenli bir dosya değil\n");
  ASSERT_EQ(::rmdir(example.c_str()), 0);

  ASSERT_TRUE(testenv::writeFile(example, "- not a mapping\n"));
  auto [notObjectOk, notObject] = step(dir.path());
  EXPECT_FALSE(notObjectOk);
  EXPECT_EQ(notObject, "✗ Config oluşturulamadı\n✖ " + kNotObject + "\n");

  // A merge error must leave the old config untouched.
  ASSERT_TRUE(testenv::writeFile(example, "server: 1\nserver: 2\n"));
  auto [invalidOk, invalid] = step(dir.path());
  EXPECT_FALSE(invalidOk);
  EXPECT_EQ(invalid, "✗ Config oluşturulamadı\n✖ " + kInvalid + "5:1: duplicate key\n");
  EXPECT_EQ(testenv::readFile(config), "old: file\n");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"bilgiler.example.yml", "bilgiler.yml"}));
}

// Each case uses a fresh folder, so only what make created can be there.
TEST(WriteConfigStep, ReadsOnlyARegularTemplateOfAtMostFourMiB) {
  // 4 << 20 is 4,194,304 bytes.
  constexpr std::size_t kLimit = 4 << 20;
  const std::string kNotRegular = ": düzenli bir dosya değil";
  const std::string kTooLarge = ": 4 MiB sınırından büyük";
  // Each case puts something at bilgiler.example.yml; an empty error means it is read.
  struct {
    const char* what;
    std::function<bool(const std::string&)> make;
    std::string error;
  } kCases[] = {
      {"a link to an endless device",
       [](auto& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, kNotRegular},
      {"a link to an empty device", [](auto& p) { return ::symlink("/dev/null", p.c_str()) == 0; },
       kNotRegular},
      // Reading would wait for a writer for ever.
      {"a FIFO", [](auto& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, kNotRegular},
      {"one byte over",
       [&](auto& p) {
         // 3 bytes of "a: ", kLimit - 4 of 'x' and two newlines make kLimit + 1 bytes.
         return testenv::writeFile(p, "a: " + std::string(kLimit - 4, 'x') + "\n\n");
       },
       kTooLarge},
      {"exactly 4 MiB",
       [&](auto& p) { return testenv::writeFile(p, "a: " + std::string(kLimit - 4, 'x') + "\n"); },
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testenv::TempDir dir;
    const std::string example = dir / "bilgiler.example.yml";
    ASSERT_TRUE(c.make(example));
    auto [ok, out] = step(dir.path());
    if (c.error.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, "✓ Config yazıldı: " + dir.path() + "/bilgiler.yml (1 bot)\n");
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "✗ Config şablonu okunamadı\n✖ " + example + c.error + "\n");
    // A refused template leaves no config behind.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bilgiler.example.yml"});
  }
}

// A rename onto a non-empty folder fails; the error names the config path and the system's reason.
TEST(WriteConfigStep, FailedWriteLeavesNoTrace) {
  testenv::TempDir dir;
  const std::string config = dir / "bilgiler.yml";
  ASSERT_TRUE(testenv::writeFile(dir / "bilgiler.example.yml", "a: 1\n"));
  // A folder in the way of the rename.
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  ASSERT_TRUE(testenv::writeFile(config + "/inside", "x"));
  auto [ok, out] = step(dir.path());
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "✗ Config yazılamadı: " + config + "\n✖ " + config + ": Is a directory\n");
  // The folder stays where it was, and no temporary file is left beside it.
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"bilgiler.example.yml", "bilgiler.yml"}));
}

// bilgiler.yml is its own template and the disk "fills up" halfway through the new text: the
// old file must stay whole.
TEST(WriteConfigStep, WriteCutShortKeepsTheOldFileWhole) {
  testenv::TempDir dir;
  const std::string config = dir / "bilgiler.yml";
  // The old file is about 433 bytes, more than the 256 allowed below, so the new text, which keeps
  // this line and adds both sections, cannot fit either.
  const std::string old = "# the operator's own file\nkeep: " + std::string(400, 'x') + "\n";
  ASSERT_TRUE(testenv::writeFile(config, old));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error ("File too large") instead
  // of killing the test process.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256;  // room for the captured lines, not for the new file
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // No ASSERT stands between lowering and restoring the limit, so the limit is always put back.
  auto [ok, out] = step(dir.path());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(ok);
  // Only the first line is fixed; the cause line carries the system's wording.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "✗ Config yazılamadı: " + config + "\n");
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  EXPECT_EQ(testenv::readFile(config), old);
  // The cut-short new text must not remain as a stray file.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bilgiler.yml"});
}
