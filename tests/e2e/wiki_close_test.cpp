// The help menu's close repair against real GNU screen sessions in a private SCREENDIR.
#include <gtest/gtest.h>

#include "wiki_driver.h"

namespace {

using namespace wiki_e2e;

// The close repair is entered twice: first declined with Right then Enter, then accepted with
// Enter alone. Each entry prints the close box, but only the accepted pass prints the line saying
// there is nothing to close.
TEST(CloseRepair, WithoutSessionsThereIsNothingToClose) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  // Three downs from the first entry reach the fourth topic, whose box is kCloseBox. The second
  // pick below shows that the cursor starts at the top again once the help menu is redrawn.
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kRight);  // "Hayır": back to the help menu without looking
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + kCloseBox +
                         "● Aktif screen oturumu bulunamadı, kapatılacak bir şey yok.\n");
}

TEST(CloseRepair, ClosesOneOfTwoSessionsOfTheSameName) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  // The two sessions share one name but get different labels, and the listing must show both, each
  // with the shared name.
  ASSERT_TRUE(sd.create("my.bot"));
  ASSERT_TRUE(sd.create("my.bot"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);  // preset "Evet"
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  for (const auto& label : before) {
    EXPECT_NE(p.sinceSend().find(label + "  (isim: my.bot)"), std::string::npos) << label;
  }
  EXPECT_NE(p.sinceSend().find("← Vazgeç"), std::string::npos);
  // Enter on the first listed entry picks before[0], so the listing is expected in the same order
  // as sd.labels().
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("'" + before[0] + "' oturumu kapatılsın mı?"));
  // Enter alone at this question keeps the default, which closes nothing (see the last test), so
  // Left moves to the other answer before Enter confirms.
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  // Only the chosen label is gone; the other session of the same name survives.
  EXPECT_EQ(sd.labels(), std::vector<std::string>{before[1]});
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + "◇ 2 aktif screen bulundu:\n" +      //
                         "│   " + before[0] + "  (isim: my.bot)\n" +  //
                         "│   " + before[1] + "  (isim: my.bot)\n" +  //
                         "✓ '" + before[0] + "' kapatıldı\n");
}

// What outlives screen's quit request gets SIGTERM, and the session is judged closed only once
// a fresh listing no longer holds it.
TEST(CloseRepair, ASessionThatOutlivesTheQuitRequestIsEndedBySignals) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("stubborn"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  // A screen that answers a quit request with success but leaves the session running.
  const std::string real = testenv::callOutput({"sh", "-c", "command -v screen"});
  ASSERT_FALSE(real.empty());
  const std::string bin = tmp / "bin";
  ASSERT_EQ(testenv::call({"mkdir", bin}), 0);
  // The wrapper answers any call whose arguments end in "-X quit" with success and does nothing
  // else, and passes every other call unchanged to the real screen.
  ASSERT_TRUE(testenv::writeFile(bin + "/screen",
                                 "#!/bin/sh\n"
                                 "case \"$*\" in *'-X quit') exit 0 ;; esac\n"
                                 "exec " +
                                     real.substr(0, real.find('\n')) + " \"$@\"\n"));
  ASSERT_EQ(testenv::call({"chmod", "755", bin + "/screen"}), 0);

  PtyOptions o = options(tmp);
  // With bin first on PATH, the program runs the wrapper instead of the real screen.
  o.env["PATH"] = bin + ":" + o.env["PATH"];
  PtyProgram p(o);
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("oturumu kapatılsın mı?"));
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  // The body reports the session as closed although the quit request did nothing, and the check
  // below shows it really is gone from the listing.
  EXPECT_EQ(body(p), kCloseBox + "◇ 1 aktif screen bulundu:\n│   " + before[0] +
                         "  (isim: stubborn)\n✓ '" + before[0] + "' kapatıldı\n");
  EXPECT_TRUE(sd.labels().empty());
}

TEST(CloseRepair, CancelAndTheDefaultFinalAnswerCloseNothing) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("keep"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  // Both passes print the same listing because neither closes anything.
  const std::string listed = "◇ 1 aktif screen bulundu:\n│   " + before[0] + "  (isim: keep)\n";

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  // One down from the single session reaches the cancel entry.
  pick(p, 1);  // "← Vazgeç"
  ASSERT_TRUE(helpMenuBack(p));

  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);  // Enter alone: "Evet", the sessions are listed
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("oturumu kapatılsın mı?"));
  p.send(keys::kEnter);  // Enter alone: "Hayır"
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  // Each pass prints the box and the listing but no result line.
  EXPECT_EQ(body(p), kCloseBox + listed + kCloseBox + listed);
  EXPECT_EQ(sd.labels(), before);
}

}  // namespace
