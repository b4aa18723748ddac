// The help menu and its topics, driven in a pseudo-terminal: the boxes, the menu that comes
// back at once, and the colours on a terminal.
#include <gtest/gtest.h>

#include "wiki_driver.h"

namespace {

using namespace wiki_e2e;

TEST(HelpMenu, TopicsPrintTheirBoxesAndTheMenuComesBackAtOnce) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 0);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 1);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 2);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 0);  // a fresh menu has its cursor on the first topic again
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  // The back entry prints nothing.
  EXPECT_EQ(body(p), kEnterScreenBox + kEditAccountsBox + kRestartBox + kEnterScreenBox);
  EXPECT_EQ(p.stderrText(), "");
}

TEST(HelpMenu, CommandsAndKeyHintsAreColouredOnATerminal) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp, /*stdoutToFile=*/false));
  ASSERT_TRUE(openHelp(p));
  pick(p, 0);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 1);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 2);
  ASSERT_TRUE(helpMenuBack(p));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));

  const std::string raw = p.raw();
  const std::initializer_list<std::string_view> cyan = {"36", "96", "38;5;6"},
                                                grey = {"90", "38;5;8"}, bold = {"1"};
  const struct {
    const char* what;
    std::string before, text;
    std::initializer_list<std::string_view> attrs;
  } kPieces[] = {
      {"topic 1 title", "", "1. Screen içerisine nasıl girilir", bold},
      {"topic 1 command", "  ", "screen -x <screen_adı>", cyan},
      {"topic 1 key hint", "devam eder):  ", "Ctrl+A, D", grey},
      {"topic 2 file", "  ", "bilgiler.yml", cyan},
      {"topic 3 command", "  ", "npm start", cyan},
  };
  for (const auto& piece : kPieces) {
    SCOPED_TRACE(piece.what);
    EXPECT_TRUE(styled(raw, piece.before, piece.text, piece.attrs)) << raw;
  }
  EXPECT_NE(raw.find("Screen'e girmek için:  screen -x <screen_adı> "), std::string::npos) << raw;
}

}  // namespace
