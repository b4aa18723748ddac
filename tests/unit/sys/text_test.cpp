// Unicode trimming, code points, decimal reading and lexical paths.
#include "sys/text.h"

#include <gtest/gtest.h>

#include "sys/path.h"

using platform::cleanPath;
using platform::joinPath;
using platform::parseInt64;
using platform::trim;

// trim strips Unicode White_Space only at the ends: no-break space, ideographic space, em space
// and line separator all go. The zero width space stays. A raw 0x85 byte is kept, while its
// two-byte UTF-8 form C2 85 is stripped.
TEST(Text, TrimRemovesUnicodeSpaceAtBothEndsOnly) {
  struct {
    std::string in, want;
  } kCases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u00a0x\u00a0", "x"},
      {"\u3000\u2003şğı\u2028", "şğı"},
      {"\u200bx", "\u200bx"},      // zero width space is not White_Space
      {"\x85x\xc2\x85", "\x85x"},  // a lone 0x85 byte is not NEL; its UTF-8 form is
      {"é ", "é"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.want);
  }
}

// Each byte that is not valid UTF-8 counts as one code point, so "\xff\xfe" gives 2. The four-byte
// sequence gives 1.
TEST(Text, CodePointsNotBytes) {
  EXPECT_EQ(platform::codePointCount("şğı"), 3u);
  EXPECT_EQ(platform::codePointCount("abc"), 3u);
  EXPECT_EQ(platform::codePointCount("\xff\xfe"), 2u);
  EXPECT_EQ(platform::codePointCount("\xf0\x9f\x98\x80"), 1u);
}

// parseInt64 accepts a leading sign and leading zeros and the full int64 range. One past INT64_MAX
// gives nullopt, as do an empty or sign-only string, inner spaces, a fraction, a 0x prefix,
// grouping commas and non-ASCII digits.
TEST(Text, DecimalReading) {
  struct {
    std::string in;
    std::optional<std::int64_t> want;
  } kCases[] = {
      {"80", 80},
      {"+80", 80},
      {"080", 80},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"8 0", std::nullopt},
      {"8.0", std::nullopt},
      {"0x50", std::nullopt},
      {"1,000", std::nullopt},
      {"٣", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseInt64(c.in), c.want);
  }
}

// A tab, line feed, DEL, an embedded NUL, C1 U+009B and a stray 0x9B byte all count as controls.
// The NUL string is built with an explicit length of 3 so the zero byte is kept. U+00A0 and
// non-ASCII letters do not count.
TEST(Text, ControlCharacters) {
  const struct {
    std::string text;
    bool control;
  } kCases[] = {
      {"/srv/tavlon", false},
      {"/srv/çiftlik ü", false},
      {"", false},
      {"a\x15"
       "b",
       true},
      {"a\tb", true},
      {"a\nb", true},
      {"a\x7f", true},
      {"a\xc2\x9b", true},
      {"a\x9b", true},  // C1, and a stray byte
      {"a\xc2\xa0"
       "b",
       false},  // U+00A0 is no control character
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::hasControlCharacter(c.text), c.control) << testing::PrintToString(c.text);
  }
}

TEST(Text, VisibleTextShowsWhatATerminalWouldObey) {
  const struct {
    std::string text, want;
  } kCases[] = {
      {"mc.örnek.net", "mc.örnek.net"},
      {"a\x1b]0;x\x07"
       "b",
       "a\\x1b]0;x\\x07b"},
      {"\t\n\x7f", "\\x09\\x0a\\x7f"},
      {"a\xc2\x9b"
       "b",
       "a\\u009bb"},  // C1 as a character
      {"a\x9b"
       "b",
       "a\\x9bb"},                                                    // a byte that is not UTF-8
      {"abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},                // right-to-left override
      {"\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c", "\\u2066\\u200f\\u061c"},  // isolate, mark
      {"\xe2\x80\x8d", "\xe2\x80\x8d"},                               // a joiner reorders nothing
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::visibleText(c.text), c.want) << testing::PrintToString(c.text);
  }
}

// Cleaning is lexical: repeated and trailing slashes collapse, and "." and ".." are resolved. ".."
// at the root stays at "/", while a leading ".." of a relative path is kept. Empty input gives
// ".", and "~" is not expanded.
TEST(Path, CleansLikePosix) {
  struct {
    std::string in, want;
  } kCases[] = {
      {"/home/op/", "/home/op"},
      {"//a//b/", "/a/b"},
      {"/..", "/"},
      {"//", "/"},
      {"a/./b/../c", "a/c"},
      {"../x", "../x"},
      {"", "."},
      {"./", "."},
      {"~/x", "~/x"},
      {"/a/b/../../..", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
  // joinPath adds a slash only when the first part lacks a trailing one.
  EXPECT_EQ(joinPath("/home/op/", "tavlon"), "/home/op/tavlon");
  EXPECT_EQ(joinPath("/root", "tavlon"), "/root/tavlon");
  EXPECT_EQ(joinPath("dir/", "bilgiler.yml"), "dir/bilgiler.yml");
}

// A final line feed ends a line rather than starting a new one. So "a\nb\nc\nd\n" with n 2 has
// four lines, keeps "c\nd\n" and reports 2 dropped. With n 0 nothing is kept and every line counts
// as dropped.
TEST(Text, LastLinesKeepsTheEndAndCountsWhatCameBefore) {
  struct {
    std::string text;
    std::size_t n;
    std::string kept;
    std::size_t dropped;
  } kCases[] = {
      {"", 3, "", 0},
      {"a\nb\nc", 3, "a\nb\nc", 0},
      {"a\nb\nc\n", 3, "a\nb\nc\n", 0},  // a final line feed starts no fourth line
      {"a\nb\nc\nd", 3, "b\nc\nd", 1},
      {"a\nb\nc\nd\n", 2, "c\nd\n", 2},
      {"\n\n\nx", 1, "x", 3},
      {"a\nb", 0, "", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    const platform::LastLines got = platform::lastLines(c.text, c.n);
    EXPECT_EQ(got.text, c.kept);
    EXPECT_EQ(got.dropped, c.dropped);
  }
}
