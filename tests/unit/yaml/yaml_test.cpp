// Tests of the YAML node tree, its writer and the strict reader.
#include "yaml/yaml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"

namespace yaml = platform::yaml;
using testenv::commentLines;
using testenv::entries;
using yaml::Value;

namespace {

std::string roundTrip(const std::string& text) {
  yaml::ParseResult parsed = yaml::parse(text);
  if (parsed.error) return "reader error: " + *parsed.error;
  return yaml::emitStream(parsed.documents);
}

// The data of a text as the strict reader sees it, one line per document, or its error.
std::string readBack(const std::string& text) {
  yaml::DataResult read = yaml::readData(text);
  if (read.error) return "error: " + *read.error;
  std::string out;
  for (const Value& v : read.documents) out += yaml::describe(v) + "\n";
  return out;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(YamlWriter, NewTextsReadBackAsText) {
  struct {
    std::string text, written;
  } kCases[] = {
      {"plain words", "plain words"},
      {"şifre ğüı çö", "şifre ğüı çö"},
      {"1.20", "\"1.20\""},
      {"123456", "\"123456\""},
      {"0x1F", "\"0x1F\""},
      {"-3", "\"-3\""},
      {"+1", "\"+1\""},
      {".5", "\".5\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"y", "\"y\""},
      {"n", "\"n\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {".inf", "\".inf\""},
      {"<<", "\"<<\""},
      {"", "\"\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"a: b", "\"a: b\""},
      {"ends:", "\"ends:\""},
      {"a #b", "\"a #b\""},
      {"a#b", "a#b"},
      {"-", "\"-\""},
      {"- x", "\"- x\""},
      {"-x", "-x"},
      {"#x", "\"#x\""},
      {"&a", "\"&a\""},
      {"*a", "\"*a\""},
      {"!x", "\"!x\""},
      {"|", "\"|\""},
      {">x", "\">x\""},
      {"'q'", "\"'q'\""},
      {"\"d\"", "\"\\\"d\\\"\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x", "\"`x\""},
      {"[a]", "\"[a]\""},
      {"{a}", "\"{a}\""},
      {",x", "\",x\""},
      {"? x", "\"? x\""},
      {"---", "\"---\""},
      {"...x", "\"...x\""},
      {"tab\there", "\"tab\\there\""},
      {"two\nlines", "\"two\\nlines\""},
      {"back\\slash", "back\\slash"},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\a\""},
      {"esc\x1b", "\"esc\\e\""},
      {"del\x7f", "\"del\\x7F\""},
      {"nel\xc2\x85", "\"nel\\N\""},
      {"ls\xe2\x80\xa8", "\"ls\\L\""},
      {"bom\xef\xbb\xbf", "\"bom\\uFEFF\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    yaml::Document doc;
    doc.root = yaml::mapping();
    yaml::addPair(*doc.root, "k", yaml::scalar(c.text));
    const std::string out = yaml::emit(doc);
    EXPECT_EQ(out, "k: " + c.written + "\n");
    yaml::DataResult back = yaml::readData(out);
    ASSERT_FALSE(back.error) << *back.error;
    ASSERT_EQ(back.documents.size(), 1u);
    ASSERT_EQ(back.documents[0].items.size(), 2u);
    EXPECT_EQ(back.documents[0].items[1].type, Value::Type::String);
    EXPECT_EQ(back.documents[0].items[1].text, c.text);
  }
}

TEST(YamlWriter, KeepsAnchorsTagsBlockScalarsAndFlowData) {
  const std::string in = testenv::readFile(testenv::fixture("yaml/forms.yml"));
  const std::string out = roundTrip(in);
  EXPECT_EQ(out, testenv::readFile(testenv::fixture("yaml/forms.out.yml")));
  EXPECT_EQ(readBack(out), readBack(in));
}

TEST(YamlWriter, KeepsEveryCommentInPlace) {
  const std::string in = testenv::readFile(testenv::fixture("yaml/comments.yml"));
  const std::string out = roundTrip(in);
  EXPECT_EQ(out, testenv::readFile(testenv::fixture("yaml/comments.out.yml")));
  EXPECT_EQ(commentLines(out), commentLines(in));
  EXPECT_EQ(readBack(out), readBack(in));
}

TEST(YamlWriter, SeveralDocuments) {
  EXPECT_EQ(roundTrip("a: 1\n--- # second\n- x\n...\n--- plain\n"),
            "a: 1\n---\n# second\n- x\n--- plain\n");
  yaml::ParseResult first = yaml::parse("a: 1 # one\n---\nb: 2\n", true);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.documents.size(), 1u);
  EXPECT_EQ(yaml::emit(first.documents[0]), "a: 1 # one\n");
}

TEST(YamlReader, ErrorsAreValuesWithPosition) {
  struct {
    std::string text, error;
  } kCases[] = {
      {"a: [1, 2\n", "2:1: flow sequence without a closing bracket"},
      {"a: b: c\n", ""},
      {"key: \"open\n", ""},
      // A tab before a block indicator after a key inside an explicit key: libfyaml refuses it
      // and then crashes when its parser is destroyed, unless the reading is kept off it.
      {"? a:\t- b\n", "1:5: cannot use tab for indentation of block entry"},
      {"? x\n: y\n? a: b\n  c:\t:\n", "4:5: cannot use tab for indentation of block entry"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    yaml::ParseResult parsed = yaml::parse(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(parsed.error);
    if (!c.error.empty()) {
      EXPECT_EQ(*parsed.error, c.error);
    }
    EXPECT_TRUE(parsed.documents.empty());
  }
}

TEST(YamlReader, StrictReadRejectsRepeatedKeysAndUnknownAliases) {
  struct {
    std::string text, want;
  } kCases[] = {
      {"a: 1\nb: [x, *y]\n", "error: 2:9: invalid alias"},
      {"a: 1\na: 2\n", "error: 2:1: duplicate key"},
      {"a:\n  - b: 1\n    b: 2\n", "error: 3:5: duplicate key"},
      {"a: &x [1]\nb: *x\n", "{\"a\": [1], \"b\": [1]}\n"},
      {"a: 1\n'a ': 2\n", "{\"a\": 1, \"a \": 2}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readBack(c.text), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Ten aliases of ten aliases, seven deep: refused before the copies fill the memory.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 8; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 10; ++k) laughs += ", " + prev;
    laughs += "]\n";
  }
  EXPECT_EQ(readBack(laughs), "error: 5:16: aliases expand too far");
  // The copies are counted in bytes, their texts included: a text of 9 KB copied 600 times is
  // refused though it is only 600 nodes, and so are anchors nested round one long text, whose
  // kept copies alone would fill the memory with no alias at all.
  std::string wide = "a: &a " + std::string(9000, 'x') + "\nb: [*a";
  for (int k = 1; k < 600; ++k) wide += ", *a";
  EXPECT_EQ(readBack(wide + "]\n"), "error: 2:1846: aliases expand too far");
  std::string nested = "a: ";
  for (int k = 0; k < 8; ++k) nested += "&n" + std::to_string(k) + " [";
  nested += std::string(1 << 20, 'x') + std::string(8, ']') + "\n";
  EXPECT_EQ(readBack(nested), "error: 1:25: aliases expand too far");
  EXPECT_EQ(readBack("a: &a {k: v}\nb: [*a, *a]\n"),
            "{\"a\": {\"k\": \"v\"}, \"b\": [{\"k\": \"v\"}, {\"k\": \"v\"}]}\n");
  EXPECT_EQ(readBack("? [a]:\t?\n"), "error: 1:7: cannot use tab for indentation of block entry");
  // Texts that only look like that path read as usual.
  EXPECT_EQ(readBack("? k\n: v\nq: 'a:\t- b'\n"), "{\"k\": \"v\", \"q\": \"a:\\t- b\"}\n");
  // The tree reader takes repeated keys: only the strict read refuses them.
  EXPECT_FALSE(yaml::parse("a: 1\na: 2\n").error);
}

TEST(YamlReader, RefusesNestingDeeperThanTheLimit) {
  // The root mapping is the first level, each bracket one more.
  const auto nested = [](std::size_t brackets, char open, char close, const char* inner) {
    return "x: " + std::string(brackets, open) + inner + std::string(brackets, close) + "\n";
  };
  struct {
    const char* what;
    std::string text, error;  // error empty: read as usual
  } kCases[] = {
      {"at the limit", nested(999, '[', ']', "1"), ""},
      {"one level more", nested(1000, '[', ']', "1"),
       "1:1003: collections nested deeper than 1000 levels"},
      {"far deeper", nested(30000, '[', ']', "1"),
       "1:1003: collections nested deeper than 1000 levels"},
      {"flow mappings",
       "x: " +
           [] {
             std::string t;
             for (int i = 0; i < 1000; ++i) t += "{a: ";
             return t + "1" + std::string(1000, '}') + "\n";
           }(),
       "1:4000: collections nested deeper than 1000 levels"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    yaml::ParseResult parsed = yaml::parse(c.text, true);
    yaml::DataResult data = yaml::readData(c.text);
    if (c.error.empty()) {
      EXPECT_FALSE(parsed.error) << *parsed.error;
      EXPECT_FALSE(data.error) << *data.error;
      ASSERT_EQ(parsed.documents.size(), 1u);
      EXPECT_EQ(readBack(yaml::emit(parsed.documents[0])), readBack(c.text));
      continue;
    }
    EXPECT_EQ(parsed.error.value_or(""), c.error);
    EXPECT_TRUE(parsed.tooDeep);
    EXPECT_TRUE(parsed.documents.empty());
    EXPECT_EQ(data.error.value_or(""), c.error);
    EXPECT_TRUE(data.tooDeep);
  }
  EXPECT_FALSE(yaml::parse("a: [1\n").tooDeep);
}

TEST(YamlWriter, WritesAndFreesTreesOfAnyDepth) {
  // Built by hand, far deeper than a reader would take: neither the writer nor freeing the
  // tree may recurse once per level.
  constexpr int kDepth = 200000;
  yaml::Document doc;
  doc.root = yaml::sequence();
  yaml::Node* at = doc.root.get();
  for (int i = 1; i < kDepth; ++i) {
    at->children.push_back(yaml::sequence());
    at = at->children.back().get();
  }
  at->children.push_back(yaml::scalar("dip"));
  std::string out = yaml::emit(doc);
  std::string want;
  for (int i = 0; i < kDepth; ++i) want += "- ";
  EXPECT_TRUE(out == want + "dip\n") << out.substr(0, 80);
}

// Every valid case of the YAML test suite, written by our writer, reads back to the same typed
// data (tags, key order and scalar types included) as the case's own input.
TEST(YamlWriter, RoundTripsTheYamlTestSuite) {
  const std::string suite = std::string(TAVLON_SOURCE_DIR) + "/../shared/yaml-test-suite";
  if (!isDir(suite)) GTEST_SKIP() << "no test suite at " << suite;
  // Left out, with the reason.
  const std::vector<std::pair<std::string, std::string>> kLeftOut = {
      {"2JQS", "two empty keys in one mapping: the strict reader refuses repeated keys"},
      {"X38W", "a key repeated through an alias: the strict reader refuses repeated keys"},
      {"4FJ6", "libfyaml 0.7.12 misreads an explicit key whose content holds another one"},
      {"M2N8/00", "libfyaml 0.7.12 misreads an explicit key whose content holds another one"},
  };
  std::vector<std::string> cases;
  for (const std::string& name : entries(suite)) {
    const std::string dir = suite + "/" + name;
    if (!isDir(dir)) continue;
    if (exists(dir + "/in.yaml")) {
      cases.push_back(name);
      continue;
    }
    for (const std::string& sub : entries(dir)) {
      if (exists(dir + "/" + sub + "/in.yaml")) cases.push_back(name + "/" + sub);
    }
  }
  int passed = 0, invalid = 0, leftOut = 0;
  for (const std::string& name : cases) {
    const std::string dir = suite + "/" + name;
    if (exists(dir + "/error")) {
      ++invalid;
      continue;
    }
    if (std::any_of(kLeftOut.begin(), kLeftOut.end(),
                    [&](const auto& l) { return l.first == name; })) {
      ++leftOut;
      continue;
    }
    SCOPED_TRACE(name);
    const std::string in = testenv::readFile(dir + "/in.yaml");
    const std::string out = roundTrip(in);
    const std::string want = readBack(in);
    const std::string got = readBack(out);
    EXPECT_EQ(got, want) << "written:\n" << out;
    if (got == want) ++passed;
  }
  const int valid = static_cast<int>(cases.size()) - invalid;
  std::printf("yaml-test-suite: %d of %d valid cases pass, %d left out, %d invalid cases skipped\n",
              passed, valid, leftOut, invalid);
  EXPECT_GT(passed, 290);
}
