// Plain lines out of terminal output.
#include "sys/termtext.h"

#include <gtest/gtest.h>

using platform::ControlFilter;
using platform::plainTerminalText;

// Each case goes through plainTerminalText in one call. CSI, OSC, DCS and charset sequences and
// two-byte escapes vanish. A lone carriage return rewinds the line, so only "%100" survives. A
// backspace steps back one code point, so the two-byte ş counts once. Controls other than tab and
// line feed are dropped.
TEST(TermText, SequencesAndControlsLeftOutTextKept) {
  struct {
    std::string in, want;
  } kCases[] = {
      {"hoş geldin, ışınlandın\r\n", "hoş geldin, ışınlandın\n"},
      {"\x1b[31mkırmızı\x1b[0m yazı\n", "kırmızı yazı\n"},
      {"\x1b[?25l\x1b[2K\x1b[1Gsatır\n", "satır\n"},
      {"\x1b]0;başlık\a\x1b]2;öteki\x1b\\metin\n", "metin\n"},
      {"\x1bP1$r0m\x1b\\\x1b(Bson\n", "son\n"},
      {"\x1b"
       "7\x1b"
       "8a\x1b=b\n",
       "ab\n"},
      {"%10\r%50\r%100\n", "%100\n"},
      {"abc\b\bX\n", "aX\n"},
      {"şu\bx\n", "şx\n"},
      {"a\tb\x07\x01\x7f\n", "a\tb\n"},
      {"bir\n\niki", "bir\n\niki"},
      {"\r\r\n", "\n"},
      {"\xff\xfe bayt\n", "\xff\xfe bayt\n"},  // not UTF-8: passed on as it is
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plainTerminalText(c.in), c.want);
  }
}

TEST(TermText, ChunksSplitAnywhereGiveTheSameLines) {
  const std::string in = "\x1b[1;32mbaşladı\x1b[0m\r\nı\x1b]0;t\x1b\\ş\r\n%1\r%2\r\nson";
  const std::string whole = plainTerminalText(in);
  EXPECT_EQ(whole, "başladı\nış\n%2\nson");
  // Each cut from 0 to the full size splits the input over two feeds. Some cuts land inside an
  // escape sequence or inside a two-byte letter, and the joined output must still match the
  // one-call result.
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    SCOPED_TRACE(cut);
    ControlFilter f;
    std::string out = f.feed(in.substr(0, cut));
    out += f.feed(in.substr(cut));
    EXPECT_EQ(out + f.pending(), whole);
    // No line feed ends "son", so it is held back in pending() instead of being returned by feed.
    EXPECT_EQ(f.pending(), "son");
  }
}
