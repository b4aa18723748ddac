// The help menu's reboot repair against real GNU screen sessions in a private SCREENDIR.
#include <gtest/gtest.h>

#include <filesystem>

#include "wiki_driver.h"

namespace {

using namespace wiki_e2e;

// With an empty private SCREENDIR the repair shows no "already running" warning, proposes home +
// "/tavlon" as the folder and "tavlon" as the screen name, and accepting both defaults with Enter
// must start exactly one session whose npm start runs in that folder.
TEST(RebootRepair, WithNoSessionTheDefaultsStartTheBotInTheInstallFolder) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  const std::string dir = home.home() + "/tavlon";
  // The clone puts the bot where the repair looks for it, so the folder prompt must already hold
  // this path as its default.
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  // Index 4 picks the help entry that the next expect proves is the reboot repair.
  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  // Enter keeps the preselected answer, which here goes on with the repair.
  p.send(keys::kEnter);
  // No warning in between: the folder question comes straight away.
  ASSERT_TRUE(p.expect("AFK bot klasörü"));
  EXPECT_NE(p.screenText().find(dir), std::string::npos) << p.screenText();
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  EXPECT_NE(p.screenText().find("tavlon"), std::string::npos) << p.screenText();
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));

  // The bot starts in the background inside screen, so the test waits up to 20 seconds for the
  // marker; its cwd shows where npm start ran.
  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  // Exactly one session may exist afterwards, and its name part, as nameOf reads it from the
  // label, must be the proposed default.
  const std::vector<std::string> labels = sd.labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(nameOf(labels[0]), "tavlon");
  ASSERT_TRUE(leaveFromHelp(p));
  // With no sessions running, the transcript is only the repair box and the started line, with no
  // warning between them.
  EXPECT_EQ(body(p), kRebootBox + kStarted);
}

// A start that fails leaves no session behind: a folder that is not there starts none, and the
// session of a bot that ended at once is closed once its last lines are shown.
TEST(RebootRepair, AMissingFolderOrAFailedStartLeavesNoSession) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  // The folder named by missing is never created, while failing gets a package.json whose start
  // script prints "bitti" and exits with status 3, so npm start ends at once.
  const std::string missing = tmp / "yok";
  const std::string failing = tmp / "kisa";
  std::filesystem::create_directories(failing);
  ASSERT_TRUE(testenv::writeFile(
      failing + "/package.json",
      R"({"name": "kisa", "version": "1.0.0", "scripts": {"start": "echo bitti; exit 3"}})"));
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  // Both folders go through the same help session, one after the other; SCOPED_TRACE names the
  // folder in any failure.
  for (const std::string& dir : {missing, failing}) {
    SCOPED_TRACE(dir);
    pick(p, 4);
    ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
    p.send(keys::kEnter);
    ASSERT_TRUE(p.expect("AFK bot klasörü"));
    // 200 backspaces clear whatever default the folder prompt holds before the path is typed.
    p.send(std::string(200, '\x7f'));
    p.sendLine(dir);
    ASSERT_TRUE(p.expect("Screen adı"));
    p.send(keys::kEnter);
    // The menu can take longer to return here, since the failed start must be noticed and its last
    // lines shown first.
    ASSERT_TRUE(helpMenuBack(p, std::chrono::seconds(30)));
    // Neither attempt may leave a session behind, whether the folder was missing or the bot
    // exited.
    EXPECT_EQ(sd.labels(), std::vector<std::string>{});
  }
  ASSERT_TRUE(leaveFromHelp(p));

  const std::string error =
      "✖ Bot başlatılamadı. Klasör yolunu ve 'npm' kurulumunu kontrol edin.\n";
  const std::string out = body(p);
  // Expected start of the transcript: the missing folder gives a "not found" line and the shared
  // error; the short-lived bot gives a "stopped quickly" line and a box opened with ╭, whose
  // content is checked separately.
  const std::string head = kRebootBox + "✗ Kurulum dizini bulunamadı: " + missing + "\n" + error +
                           kRebootBox + "✗ Bot çalışmıyor: başlatma komutu kısa sürede sonlandı\n╭";
  // between yields the text from the end of head up to "╯\n" followed by the error, or nothing
  // when either side does not match.
  const auto middle = testenv::between(out, head, "╯\n" + error);
  ASSERT_TRUE(middle.has_value());
  EXPECT_NE(middle->find("│  bitti"), std::string::npos) << out;
  // A zero wait only looks for a marker already there: no bot from the home repository may have
  // run in either case.
  EXPECT_FALSE(home.waitMarker(std::chrono::milliseconds(0)).has_value());
}

TEST(RebootRepair, TheNameQuestionRefusesALabelAndABlankName) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  // One running session makes the warning appear, and its label is what the name question is then
  // fed.
  ASSERT_TRUE(sd.create("victim"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  PtyProgram p(options(tmp));
  ASSERT_TRUE(reachFolderPastTheWarning(p));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  // The close repair lists labels just before this question; one typed here is refused.
  p.send(std::string(12, '\x7f'));
  p.sendLine(before[0]);
  ASSERT_TRUE(p.expect("Screen adı nokta, bölü, iki nokta ya da boşluk içeremez"));
  p.send(std::string(40, '\x7f'));
  // A name of only spaces counts as blank and gets its own message.
  p.sendLine("  ");
  ASSERT_TRUE(p.expect("Screen adı boş olamaz"));
  // Esc at the name question ends the program with status 0; the transcript stops after the
  // warning, and the session list is unchanged.
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_EQ(body(p), kRebootBox +
                         "▲ Zaten 1 aktif screen var. Yine de yeni bir tane başlatmak isterseniz "
                         "devam edin.\n│   " +
                         before[0] + "\n");
  EXPECT_EQ(sd.labels(), before);
}

TEST(RebootRepair, TwoLeftoversGiveWayToOneSessionStartedFromALongFolder) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  // About 900 bytes: typed in one piece, screen would drop the start line without a word.
  std::string dir = home.home() + "/tavlon";
  // Segments of at most 200 'd' are added until the path reaches 900 bytes; from a 40-byte start
  // that gives 241, 442, 643 and 844, then "/" plus 56 more for 901.
  while (dir.size() < 900)
    dir += "/" + std::string(std::min<std::size_t>(200, 900 - dir.size()), 'd');
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);
  // Two sessions with the same name, so their labels can differ only outside the name part.
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("tavlon"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(reachFolderPastTheWarning(p));
  p.send(std::string(200, '\x7f'));
  p.sendLine(dir);
  ASSERT_TRUE(p.expect("Screen adı"));
  p.send(keys::kEnter);
  // The longer timeout gives room for the long start line to reach screen.
  ASSERT_TRUE(helpMenuBack(p, std::chrono::seconds(30)));

  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  const std::vector<std::string> after = sd.labels();
  ASSERT_EQ(after.size(), 1u) << testing::PrintToString(after);
  EXPECT_EQ(nameOf(after[0]), "tavlon");
  // The one session left is a new one: neither leftover label survives.
  EXPECT_EQ(std::count(before.begin(), before.end(), after[0]), 0);
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kRebootBox +
                         "▲ Zaten 2 aktif screen var. Yine de yeni bir tane başlatmak isterseniz "
                         "devam edin.\n│   " +
                         before[0] + "\n│   " + before[1] + "\n" + kStarted);
}

TEST(RebootRepair, WithSessionsRunningItWarnsAndAsksBeforeReplacing) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  const std::string dir = home.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("other"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);
  // Labels need not come back in creation order, so the bot's old session is found by name.
  const std::string oldBot = nameOf(before[0]) == "tavlon" ? before[0] : before[1];
  const std::string other = oldBot == before[0] ? before[1] : before[0];
  const std::string warning =
      "▲ Zaten 2 aktif screen var. Yine de yeni bir tane başlatmak isterseniz devam edin.\n"
      "│   " +
      before[0] + "\n│   " + before[1] + "\n";

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?"));
  p.send(keys::kEnter);  // Enter alone: "Hayır", nothing is started
  ASSERT_TRUE(helpMenuBack(p));
  EXPECT_EQ(sd.labels(), before);

  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?"));
  // Left moves the choice off the default "Hayır", and Enter then confirms going on.
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("AFK bot klasörü"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));

  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  // The old "tavlon" gave way to a new one; the other session was left alone.
  const std::vector<std::string> after = sd.labels();
  std::vector<std::string> named;
  for (const auto& label : after) {
    if (nameOf(label) == "tavlon") named.push_back(label);
  }
  ASSERT_EQ(named.size(), 1u) << testing::PrintToString(after);
  // The old bot session is replaced, the "other" session is kept, and no extra session remains.
  EXPECT_NE(named[0], oldBot);
  EXPECT_NE(std::find(after.begin(), after.end(), other), after.end());
  EXPECT_EQ(after.size(), 2u);
  ASSERT_TRUE(leaveFromHelp(p));
  // The warning is printed once for each of the two runs, and only the second run ends with the
  // started line.
  EXPECT_EQ(body(p), kRebootBox + warning + kRebootBox + warning + kStarted);
}

}  // namespace
