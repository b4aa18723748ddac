// Entry rules of the text questions: bounds, messages and trimming.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

// kOk is the empty optional: a validator that accepts an entry returns no message, so every
// accepted case expects it.
const std::optional<std::string> kOk;

}  // namespace

// Trimming covers Unicode spaces such as U+00A0 and U+3000 as well as ASCII ones. A leading plus
// and leading zeros pass. Only ASCII digits count, so digits from another script get the range
// message, as does a number too long for any integer.
TEST(Validate, Port) {
  const std::string range = "Port 1-65535 arası bir tam sayı olmalı.";
  struct {
    std::string entry;
    std::optional<std::string> want;
  } kCases[] = {
      {"1", kOk},
      {"65535", kOk},
      {" 25565\t", kOk},
      {"+80", kOk},
      {"080", kOk},
      {"\u00a025565\u3000", kOk},
      {"0", range},
      {"65536", range},
      {"-1", range},
      {"80 80", range},
      {"80.0", range},
      {"0x50", range},
      {"1,000", range},
      {"+", range},
      {"99999999999999999999", range},
      {"٨٠", range},
      {"", "Port boş olamaz."},
      {" \t ", "Port boş olamaz."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(validatePort(c.entry), c.want);
  }
  // decimalValue trims and takes a sign the same way and covers the whole int64 range: the
  // smallest value parses, and one past the largest gives nullopt rather than wrapping.
  EXPECT_EQ(decimalValue(" +080 "), 80);
  EXPECT_EQ(decimalValue("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(decimalValue("9223372036854775808"), std::nullopt);
}

TEST(Validate, Count) {
  // Unlike port, an empty or blank count gets this same range message rather than its own empty
  // message.
  const std::string msg = "1-10 arası bir sayı girin.";
  struct {
    std::string entry;
    std::optional<std::string> want;
  } kCases[] = {
      {"1", kOk},  {"10", kOk}, {" 3 ", kOk}, {"0", msg},
      {"11", msg}, {"", msg},   {"  ", msg},  {"2a", msg},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(validateCount(c.entry), c.want);
  }
}

// The entry is trimmed before the 3-16 check, so a trailing newline goes, while one inside the
// name fails. Letters outside ASCII, spaces and hyphens are refused.
TEST(Validate, Username) {
  const std::string msg = "Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi).";
  struct {
    std::string entry;
    std::optional<std::string> want;
  } kCases[] = {
      {"abc", kOk},
      {"SixteenCharName1", kOk},
      {"  Oyuncu_1  ", kOk},
      {"_9_", kOk},
      {"ab", msg},
      {"SeventeenCharNam1", msg},
      {"ab cd", msg},
      {"ab-cd", msg},
      {"çiftlik", msg},
      {"abc\n", kOk},
      {"a\nbc", msg},  // anchors hold for the whole text, not per line
      {"", "Kullanıcı adı boş olamaz."},
      {"\u00a0 ", "Kullanıcı adı boş olamaz."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(validateUsername(c.entry), c.want);
  }
}

TEST(Validate, RequiredAndMinLength) {
  // required and minLength each build a Validator that is called with the entry. required also
  // refuses control characters, the two-byte C1 next line included. minLength counts code points
  // after trimming, so six bytes of three letters pass and " ab " fails.
  const Validator dir = required("Dizin");
  const Validator pass = minLength("Şifre", 3);
  struct {
    const Validator* rule;
    std::string entry;
    std::optional<std::string> want;
  } kCases[] = {
      {&dir, " \t", "Dizin boş olamaz."},
      {&dir, "", "Dizin boş olamaz."},
      {&dir, "x", kOk},
      {&dir, "  /root/tavlon ", kOk},
      // What the wizard's line cannot hold: a terminal's control sequence, a second line.
      {&dir, "a\x1b]0;x\x07", "Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez."},
      {&dir, "a\nb", "Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez."},
      {&dir, "a\xc2\x85", "Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez."},
      {&pass, " ab ", "Şifre en az 3 karakter olmalı."},
      {&pass, "", "Şifre en az 3 karakter olmalı."},
      {&pass, "şğı", kOk},  // three code points, six bytes
      {&pass, "  abc  ", kOk},
      {&pass, "a b", kOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ((*c.rule)(c.entry), c.want);
  }
  // Both the label and the number go into the message.
  EXPECT_EQ(minLength("Ad", 12)("kısa"), "Ad en az 12 karakter olmalı.");
}

TEST(Validate, SessionName) {
  // These messages end without a period, unlike the other validators'.
  const std::string empty = "Screen adı boş olamaz";
  const std::string bad = "Screen adı nokta, bölü, iki nokta ya da boşluk içeremez";
  struct {
    std::string entry;
    std::optional<std::string> want;
  } kCases[] = {
      {"tavlon", kOk},
      {"  bot_2-ş \t", kOk},  // trimmed first
      {"", empty},
      {" \u00a0 ", empty},
      {"21157.victim", bad},  // a label: screen would take its pid part loosely
      {"a/b", bad},
      {"a:b", bad},
      {"iki kelime", bad},
      {"a\u00a0b", bad},
      {"a\tb", bad},
      {"a\x01"
       "b",
       bad},
      {"a\u0085b", bad},
      {"a\x7f", bad},
  };
  for (const auto& c : kCases) {
    // PrintToString shows escapes in a failing entry, since the cases hold control bytes.
    EXPECT_EQ(validateSessionName(c.entry), c.want) << testing::PrintToString(c.entry);
  }
}
