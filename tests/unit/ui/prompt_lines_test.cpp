// The prompts on a terminal that cannot move the cursor: the same questions in plain lines.
#include <gtest/gtest.h>

#include "prompt_child.h"

using namespace prompt_child;
using namespace std::chrono_literals;

// A terminal that cannot move the cursor: the same questions in plain lines.
class LineMode : public testing::Test {
 protected:
  // What the child wrote to its terminal, without the CRs of its line ends.
  static std::string lines(const PtyChild& child) {
    // Dropping every CR lets the expected transcripts below be written with bare line feeds,
    // whatever the terminal adds to line ends.
    std::string out;
    for (const char c : child.output()) {
      if (c != '\r') out += c;
    }
    return out;
  }
  // Runs inside the child body, so it overrides the xterm-256color that PtyChild sets just before
  // calling the body.
  static void dumbTerminal() { setenv("TERM", "dumb", 1); }
};

TEST_F(LineMode, AsksWithTheFieldsOwnRules) {
  PtyChild child([] {
    dumbTerminal();
    std::printf("önce\n");
    report("[" + askText("Adınız", "isim", "  ilk  ", required("Ad")) + "]");
    report("[" + askText("Şehir", "", "", required("Şehir")) + "]");
    report("[" + askPassword("Şifre", minLength("Şifre", 3)) + "]");
    report(confirm("Devam mı?", true) ? "evet" : "hayır");
    report(confirm("Emin mi?", false) ? "evet" : "hayır");
    report(confirm("Kesin mi?", true) ? "evet" : "hayır");
    report("[" + menuSelect("Ne yapalım?", {{"a", "Bir"}, {"b", "İki"}, {" c d ", "Üç"}}) + "]");
  });
  // Waits for a prompt text to show on the modelled screen, then types the keys; a missed wait is
  // reported with the transcript so far, and the keys are still sent.
  const auto step = [&](const char* waitFor, std::string_view keys) {
    EXPECT_TRUE(child.expect(waitFor)) << lines(child);
    child.send(keys);
  };
  step("[  ilk  ] >", "\r");  // the initial text stands
  step("Şehir", " \t \r");
  // The two erases remove r and x, so the answer becomes İzmir; the transcript records each erase
  // as backspace, space, backspace.
  step("Şehir boş olamaz.", "İzmxr\x7f\x7fir\r");
  step("Şifre", " ab \r");  // trimmed, too short
  // Ctrl+U clears the line, the erase drops 1 and the trailing space is trimmed, leaving şğı with
  // exactly the three characters minLength asks for; the transcript shows the password is never
  // echoed.
  step("Şifre en az 3 karakter olmalı.", "\x15şğı1\x7f \r");
  step("Evet/Hayır [E/h] >", "\r");
  step("Evet/Hayır [e/H] >", "olur\r");  // neither answer: asked again
  // The re-asked line reads the same as the first, so expect would match at once; settling instead
  // waits for the question to come back before answering.
  child.settle();
  child.send("E\r");
  step("Kesin mi?", "hayır\r");
  step("(1-3) >", "4\r");
  child.settle();
  // Spaces around the number are accepted, and the reported [ c d ] shows the chosen value comes
  // back untrimmed.
  child.send(" 3 \r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "[ilk]\n[İzmir]\n[şğı]\nevet\nevet\nhayır\n[ c d ]\n");
  EXPECT_EQ(lines(child),
            "önce\n"
            "◆ Adınız\n[  ilk  ] > \n"
            "◆ Şehir\n>   \n│ Şehir boş olamaz.\n> İzmxr\b \b\b \bir\n"
            "◆ Şifre\n> \n│ Şifre en az 3 karakter olmalı.\n> \n"
            "◆ Devam mı?\nEvet/Hayır [E/h] > \n"
            "◆ Emin mi?\nEvet/Hayır [e/H] > olur\nEvet/Hayır [e/H] > E\n"
            "◆ Kesin mi?\nEvet/Hayır [E/h] > hayır\n"
            "◆ Ne yapalım?\n  1) Bir\n  2) İki\n  3) Üç\n(1-3) > 4\n(1-3) >  3 \n");
  EXPECT_TRUE(cooked(child.mode()));
}

// Runs the same scenario once with ESC and once with ctrl+c; the exact transcript shows no escape
// sequence reaches the output.
TEST_F(LineMode, QuitKeysLeaveAndNoEscapeIsEverWritten) {
  for (const char* key : {"\x1b", "\x03"}) {
    PtyChild child([] {
      dumbTerminal();
      setQuitHandler([] {
        report("quit");
        std::exit(0);
      });
      report(confirm("Onay", true) ? "evet" : "hayır");
      askText("Metin", "", "x");
      report("answered");
    });
    ASSERT_TRUE(child.expect("Onay"));
    child.send("\r");
    ASSERT_TRUE(child.expect("Metin"));
    child.send("ab");
    child.send(key);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.results(), "evet\nquit\n");
    EXPECT_EQ(lines(child), "◆ Onay\nEvet/Hayır [E/h] > \n◆ Metin\n[x] > ab\n");
    EXPECT_TRUE(cooked(child.mode()));
  }
}

TEST_F(LineMode, SpinnerTitleIsOneLineAndQuitWaitsForTheAction) {
  PtyChild child([] {
    dumbTerminal();
    spinAndReportTheQuit(500ms);
  });
  typeAndQuitDuringTheSpinner(child);
  EXPECT_EQ(lines(child), "Kuruluyor\n");
  EXPECT_TRUE(cooked(child.mode()));
}
