// Key decoding: sequences, split input, the lone ESC, paste and bad bytes.
#include "tui/keys.h"

#include <gtest/gtest.h>

using platform::Key;
using platform::KeyDecoder;
using platform::KeyKind;

namespace {

Key k(KeyKind kind) { return Key{kind, {}}; }
Key ch(std::string text) { return Key{KeyKind::Char, std::move(text)}; }
Key paste(std::string text) { return Key{KeyKind::Paste, std::move(text)}; }

// All keys of the byte pieces fed one after another, then a wait long enough for any ESC.
std::vector<Key> decodeAll(const std::vector<std::string>& pieces) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const auto& piece : pieces) {
    for (auto& key : decoder.feed(piece)) keys.push_back(std::move(key));
  }
  for (auto& key : decoder.elapsed(1000)) keys.push_back(std::move(key));
  return keys;
}

}  // namespace

TEST(KeyDecoder, Sequences) {
  struct {
    std::string bytes;
    std::vector<Key> want;
  } kCases[] = {
      {"\x1b[A", {k(KeyKind::Up)}},
      {"\x1bOA", {k(KeyKind::Up)}},  // application cursor keys
      {"\x1b[B\x1bOB", {k(KeyKind::Down), k(KeyKind::Down)}},
      {"\x1b[C\x1b[D", {k(KeyKind::Right), k(KeyKind::Left)}},
      {"\x1b[1;5C", {k(KeyKind::Right)}},  // ctrl+arrow counts as the arrow
      {"\x1b[H\x1b[F\x1bOH\x1bOF",
       {k(KeyKind::Home), k(KeyKind::End), k(KeyKind::Home), k(KeyKind::End)}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {k(KeyKind::Home), k(KeyKind::End), k(KeyKind::Home), k(KeyKind::End)}},
      {"\x1b[3~", {k(KeyKind::Delete)}},
      {"\x1b[Z", {k(KeyKind::BackTab)}},
      {"\r", {k(KeyKind::Enter)}},
      {"\n", {k(KeyKind::Enter)}},
      {"\x7f\x08", {k(KeyKind::Backspace), k(KeyKind::Backspace)}},
      {"\x03", {k(KeyKind::CtrlC)}},
      {"\t", {k(KeyKind::Tab)}},
      {"\x01\x05\x15\x17",
       {k(KeyKind::CtrlA), k(KeyKind::CtrlE), k(KeyKind::CtrlU), k(KeyKind::CtrlW)}},
      {"\x1b", {k(KeyKind::Esc)}},
      {"\x1b\x1b", {k(KeyKind::Esc), k(KeyKind::Esc)}},
      {"\x1b\x1b[A", {k(KeyKind::Esc), k(KeyKind::Up)}},
      {"aŞ東", {ch("a"), ch("Ş"), ch("東")}},
      // Unknown sequences, Alt+key and other control bytes give nothing.
      {"\x1b[15~\x1b[?1;2cx", {ch("x")}},
      {"\x1bx\x02\x1c", {}},
      // Invalid UTF-8 is dropped, the text around it kept.
      {"a\xff\xc3(b\xe2\x82z\xc0\xaf"
       "c\xed\xa0\x80"
       "d",
       {ch("a"), ch("("), ch("b"), ch("z"), ch("c"), ch("d")}},
      {"\x1b[200~ab\r\ncç\x1b[201~", {paste("abcç")}},
      {"\x1b[200~\r\n\x1b[201~x", {ch("x")}},
      {"\x1b[200~a\x03\x1b\xff"
       "b\x1b[201~",
       {paste("ab")}},  // controls inside a paste are text, dropped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decodeAll({c.bytes}), c.want);
  }
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
  struct {
    std::vector<std::string> pieces;
    std::vector<Key> want;
  } kCases[] = {
      {{"\x1b", "[", "A"}, {k(KeyKind::Up)}},
      {{"\x1b[", "3~"}, {k(KeyKind::Delete)}},
      {{"\xc5", "\x9f"}, {ch("ş")}},
      {{"\xe6\x9d", "\xb1"}, {ch("東")}},
      {{"\x1b[20", "0~ab", "c\x1b[2", "01~"}, {paste("abc")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    EXPECT_EQ(decodeAll(c.pieces), c.want);
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheRestOfASequence) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.waitMs(), -1);  // nothing pending: block without a time-out
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_EQ(decoder.waitMs(), platform::kEscWaitMs);
  EXPECT_TRUE(decoder.elapsed(20).empty());
  EXPECT_EQ(decoder.waitMs(), platform::kEscWaitMs - 20);
  EXPECT_EQ(decoder.elapsed(30), std::vector<Key>{k(KeyKind::Esc)});
  EXPECT_EQ(decoder.waitMs(), -1);

  // The rest of a sequence arriving within the wait makes it one key, not Esc.
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.elapsed(30).empty());
  EXPECT_EQ(decoder.feed("[B"), std::vector<Key>{k(KeyKind::Down)});

  // A sequence left unfinished is dropped, and the next key counts normally.
  EXPECT_TRUE(decoder.feed("\x1b[1;").empty());
  EXPECT_TRUE(decoder.elapsed(100).empty());
  EXPECT_EQ(decoder.feed("q"), std::vector<Key>{ch("q")});
}

TEST(KeyDecoder, PasteWithoutEndMarkerEndsAfterAPause) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b[200~abc").empty());
  EXPECT_GT(decoder.waitMs(), 0);  // so Enter and ctrl+c are not swallowed for ever
  EXPECT_TRUE(decoder.elapsed(100).empty());
  EXPECT_EQ(decoder.elapsed(1000), std::vector<Key>{paste("abc")});
  EXPECT_EQ(decoder.feed("\r"), std::vector<Key>{k(KeyKind::Enter)});
}

TEST(KeyDecoder, HugePasteIsCutAndStillEnds) {
  KeyDecoder decoder;
  const std::string body(300 * 1024, 'x');
  const auto keys = decoder.feed("\x1b[200~" + body + "\x1b[201~\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].kind, KeyKind::Paste);
  EXPECT_LT(keys[0].text.size(), 80u * 1024);
  EXPECT_EQ(keys[1], k(KeyKind::Enter));
}
