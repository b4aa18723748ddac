// JSON text for machines: escaping and the order of members.
#include "sys/json.h"

#include <gtest/gtest.h>

using platform::json::quote;

TEST(JsonQuote, EscapesWhatJsonRequiresAndRepairsBadUtf8) {
  struct {
    std::string in, want;
  } kCases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/srv/bot", R"("/srv/bot")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"şğı ✓ 😀", "\"şğı ✓ 😀\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                      // cut short
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

// Members appear in the order added, and keys are escaped like values. raw inserts text unchanged,
// which lets an Array nest. 9007199254740993 is 2^53+1, which a double cannot hold, so its exact
// output shows the number was not passed through a double.
TEST(JsonObject, MembersInOrderWithNesting) {
  platform::json::Array list;
  list.raw(platform::json::Object().number("n", -5).str()).raw("[]");
  platform::json::Object o;
  o.text("a\"", "x").number("b", 9007199254740993).boolean("c", true).boolean("d", false);
  o.null("e").raw("f", list.str());
  EXPECT_EQ(o.str(),
            R"({"a\"":"x","b":9007199254740993,"c":true,"d":false,"e":null,"f":[{"n":-5},[]]})");
  EXPECT_EQ(platform::json::Object().str(), "{}");
  EXPECT_EQ(platform::json::Array().str(), "[]");
}
