// The prompts on a real pseudo-terminal: answers, quitting, signals, resizing.
#include <gtest/gtest.h>

#include "prompt_child.h"

using namespace prompt_child;
using namespace std::chrono_literals;

TEST(Prompt, TextAnswerIsTrimmedAfterTheValidatorAcceptsItAndTheFormIsErased) {
  PtyChild child([] {
    std::printf("önce\n");
    report("[" + askText("Adınız", "isim", "  ilk  ", required("Ad")) + "]");
    std::printf("sonra\n");
  });
  ASSERT_TRUE(child.expect("Adınız")) << child.screen();
  // The initial text shows with its spaces after the field's left border.
  EXPECT_TRUE(child.expect("│   ilk"));
  child.send("\x15");                 // ctrl+u: everything before the cursor
  ASSERT_TRUE(child.expect("isim"));  // the placeholder of the empty field
  child.send("\r");
  // An empty answer fails required, and the form stays on screen with its title so the answer can
  // be retried.
  ASSERT_TRUE(child.expect("Ad boş olamaz.")) << child.screen();
  EXPECT_NE(child.screen().find("Adınız"), std::string::npos);
  child.send("\xc2\xa0 Zeynep \xc3\x87");  // no-break space, text, space, Ç
  // Left moves before Ç and the erase removes the space before it; trimming then strips the
  // leading no-break space and space, giving ZeynepÇ.
  child.send("\x1b[D\x7f");
  child.send("\r");
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.results(), "[ZeynepÇ]\n");
  // The form is erased, so sonra follows önce directly.
  EXPECT_EQ(child.screen(), "önce\nsonra");
  EXPECT_TRUE(cooked(child.mode()));
}

TEST(Prompt, ConfirmAndMenuAnswers) {
  PtyChild child([] {
    report(confirm("Devam mı?", false) ? "evet" : "hayır");
    report(confirm("Emin mi?", false) ? "evet" : "hayır");
    report(confirm("Kesin mi?", true) ? "evet" : "hayır");
    report("[" + menuSelect("Ne yapalım?", {{"a", "Bir"}, {"b", "İki"}, {" c d ", "Üç"}}) + "]");
    report("[" + menuSelect("Yine?", {{"a", "Bir"}, {"b", "İki"}}) + "]");
  });
  ASSERT_TRUE(child.expect("Devam mı?"));
  // Enter keeps the default, No here.
  child.send("\r");
  ASSERT_TRUE(child.expect("Emin mi?"));
  // Left moves the choice to Yes; settling lets it be read and drawn before Enter is sent.
  child.send("\x1b[D");
  child.settle();
  child.send("\r");
  ASSERT_TRUE(child.expect("Kesin mi?"));
  // A bare h answers No without Enter.
  child.send("h");
  ASSERT_TRUE(child.expect("Ne yapalım?"));
  // Both Down encodings count, moving two rows onto the third item, whose value [ c d ] is
  // returned untrimmed.
  child.send("\x1b[B");
  child.send("\x1bOB");
  child.settle();
  child.send("\r");
  ASSERT_TRUE(child.expect("Yine?"));
  EXPECT_NE(child.screen().find("› Bir"), std::string::npos);  // a new list starts at the top
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "hayır\nevet\nhayır\n[ c d ]\n[a]\n");
  // Every form is erased, leaving an empty screen.
  EXPECT_EQ(child.screen(), "");
}

TEST(Prompt, PasswordNeverShowsInTheClear) {
  char path[] = "/tmp/tavlon-prompt-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  PtyChild child([fd] {
    // Stdout goes to the file, so the logged length lands there and not on the pseudo-terminal.
    dup2(fd, STDOUT_FILENO);
    const std::string p = askPassword("Şifre", minLength("Şifre", 3));
    logInfo("uzunluk " + std::to_string(platform::codePointCount(p)));
    report("[" + p + "]");
  });
  ASSERT_TRUE(child.expect("Şifre"));
  // Three characters typed, but trimming leaves two, under the minimum; the mask still shows one
  // star per typed character, three here and six after ı1 and a space.
  child.send(" şğ");
  child.send("\r");
  ASSERT_TRUE(child.expect("Şifre en az 3 karakter olmalı."));
  EXPECT_NE(child.screen().find("│ ***"), std::string::npos) << child.screen();
  child.send("ı1 ");
  ASSERT_TRUE(child.expect("│ ******")) << child.screen();
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), "[şğı1]\n");
  std::string out(4096, '\0');
  out.resize(static_cast<std::size_t>(pread(fd, out.data(), out.size(), 0)));
  close(fd);
  unlink(path);
  // The length is counted in code points: ş, ğ, ı and 1 make 4.
  EXPECT_EQ(out, "● uzunluk 4\n");
  // "ş" alone is in the help line's "çıkış".
  for (const char* clear : {"şğ", "ğ", "ı1"}) {
    EXPECT_EQ(child.output().find(clear), std::string::npos) << clear;
  }
}

TEST(Prompt, EscAndCtrlCLeaveThroughTheQuitHandler) {
  struct {
    std::function<void()> ask;
    std::string key;
    std::string title;
  } kCases[] = {
      {[] { askText("Metin", "", "x"); }, "\x1b", "Metin"},
      {[] { askPassword("Gizli"); }, "\x03", "Gizli"},
      {[] { confirm("Onay", true); }, "\x1b", "Onay"},
      {[] {
         menuSelect("Liste", {{"a", "A"}});
       },
       "\x03", "Liste"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    // The handler reads the terminal mode at quit time, so echo being back on shows the terminal
    // was restored before the handler ran.
    PtyChild child([&] {
      setQuitHandler([] {
        termios t{};
        tcgetattr(STDIN_FILENO, &t);
        report((t.c_lflag & ECHO) ? "quit, echo back" : "quit, still raw");
        std::exit(0);
      });
      c.ask();
      report("answered");
    });
    ASSERT_TRUE(child.expect(c.title));
    child.send(c.key);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.results(), "quit, echo back\n");
    // The form is erased before the program leaves.
    EXPECT_EQ(child.screen(), "");
  }
  // Without a handler of its own, the program just ends with status 0.
  PtyChild child([] { askText("Varsayılan", "", ""); });
  ASSERT_TRUE(child.expect("Varsayılan"));
  child.send("\x1b");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Prompt, FatalSignalRestoresTheTerminalAndKills) {
  struct {
    std::function<void()> show;
    std::string title;
    int sig;
  } kCases[] = {
      {[] { askText("Bekleyen soru", "", "abc"); }, "Bekleyen soru", SIGTERM},
      {[] { withSpinner("Dönüyor", [] { sleep(5); }); }, "Dönüyor", SIGHUP},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    PtyChild child([&] {
      std::printf("önce\n");
      c.show();
    });
    ASSERT_TRUE(child.expect(c.title));
    // While the question or spinner is up, the terminal is not in cooked mode.
    EXPECT_FALSE(cooked(child.mode()));
    kill(child.pid(), c.sig);
    const int status = child.wait();
    // The child still dies by the signal it was sent, yet its terminal is back in cooked mode, the
    // form erased and the cursor-show sequence written.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_TRUE(cooked(child.mode()));
    EXPECT_EQ(child.screen(), "önce");
    EXPECT_NE(child.output().rfind("\x1b[?25h"), std::string::npos);
  }
}

TEST(Prompt, ResizedAndNarrowTerminalLeavesNothingBehind) {
  PtyChild child([] {
    std::printf("önce\n");
    report(askText("Ad", "", "", nullptr));
  });
  // The help line is the last part of the form, so waiting for it means the whole form is on
  // screen.
  ASSERT_TRUE(child.expect("enter onayla • esc çıkış"));
  child.resize(20);
  child.settle(300ms);
  // After narrowing to 20 columns the form is redrawn at the new width with no stale rows left;
  // the help line wraps.
  EXPECT_EQ(child.screen(), "önce\n◆ Ad\n│\n└ enter onayla • es\n  c çıkış") << child.screen();
  const std::string entry = "abcdefghijklmnopqrstuvwxyz0123456789ŞĞ";
  // The 38-character entry is wider than the field, which shows only its last 16 characters so the
  // typing end stays visible.
  child.send(entry);
  ASSERT_TRUE(child.expect("│ wxyz0123456789ŞĞ")) << child.screen();
  child.resize(60);
  child.settle(300ms);
  // At 60 columns the whole entry fits again on one row.
  EXPECT_EQ(child.screen(), "önce\n◆ Ad\n│ " + entry + "\n└ enter onayla • esc çıkış");
  child.send("\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.results(), entry + "\n");
  // After the answer only the line printed before the question remains.
  EXPECT_EQ(child.screen(), "önce");
}
