// The install wizard stopped by a step after the questions: the configuration, npm and the
// bot's session.
#include <gtest/gtest.h>

#include "install_driver.h"

namespace {

using namespace install_e2e;

// A bilgiler.example.yml that is a YAML list, not a mapping, is committed to the fixture bot. The
// questions and step 3 still go through, and step 4 then fails while building the configuration
// from it.
TEST(Install, TemplateThatIsNotAMappingStopsAtTheConfiguration) {
  Surroundings s;
  ASSERT_TRUE(s.bot.commitFile("bilgiler.example.yml", "- sadece\n- bir liste\n"));
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", "ev"}};
  PtyProgram p(s.options());
  ASSERT_TRUE(reachSummary(p, accounts));
  // Enter with no text takes the summary question's preset and starts steps 4 to 6.
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                         "✓ Klasör oluşturuldu: " + s.installDir() + "\n" + kStep3 +
                         collected(accounts) + summary(s.installDir(), accounts) +
                         "◇ 4/6 — Config dosyası yazılıyor\n"
                         "✗ Config oluşturulamadı\n"
                         "✖ şablon geçerli bir YAML nesnesi değil\n"
                         "✖ Config yazılamadı.\n" +
                         kAborted + farewell());
  // Step 2 has already created the install directory, but a failure at step 4 must leave no
  // bilgiler.yml in it.
  EXPECT_FALSE(fs::exists(s.installDir() + "/bilgiler.yml"));
}

// A package.json cut off mid-object breaks two things. The Node.js version lookup warns and goes
// on with the system's Node.js, and npm exits with code 1. bilgiler.yml stays because step 4 has
// already written it.
TEST(Install, FailingNpmStopsAfterTheConfigurationWasWritten) {
  Surroundings s;
  ASSERT_TRUE(s.bot.commitFile("package.json", "{ \"name\": \n"));
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", ""}};
  PtyProgram p(s.options());
  ASSERT_TRUE(reachSummary(p, accounts));
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string out = body(p);
  // npm's own message sits between head and tail and is not pinned. testenv::between must find
  // both around it, or the test stops.
  const std::string head = throughStepFive(s, accounts) +
                           "▲ Botun istediği Node.js sürümü anlaşılamadı (package.json geçerli "
                           "bir JSON nesnesi değil); sistemdeki Node.js ile devam ediliyor.\n"
                           "✗ Bağımlılık kurulumu başarısız (kod 1)\n"
                           "✖ npm ";
  const std::string tail = "\n✖ Bağımlılıklar kurulamadı.\n" + std::string(kAborted) + farewell();
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  // From npm's message, only its JSON parse error code is required, anywhere in the body.
  EXPECT_NE(out.find("EJSONPARSE"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(s.installDir() + "/bilgiler.yml"));
  // When step 5 fails, step 6 never runs, so no screen session is left.
  EXPECT_TRUE(s.screens.labels().empty());
}

// The fixture's own package.json lets npm succeed, so only step 6 can fail here.
TEST(Install, SessionThatDoesNotComeUpStopsTheWizard) {
  Surroundings s;
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", ""}};
  PtyOptions o = s.options();
  o.env["SHELL"] = "/bin/false";  // the shell screen starts for the session ends at once
  PtyProgram p(o);
  ASSERT_TRUE(reachSummary(p, accounts));
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  EXPECT_EQ(body(p), throughStepFive(s, accounts) +
                         "✓ Bağımlılıklar kuruldu\n"
                         "◇ 6/6 — Bot screen içinde başlatılıyor\n"
                         "✗ Screen oturumu doğrulanamadı\n"
                         "✖ Bot başlatılamadı.\n" +
                         kAborted + farewell());
  // A zero wait looks for the bot's marker once without waiting, and the test expects none.
  EXPECT_FALSE(s.bot.waitMarker(std::chrono::milliseconds(0)).has_value());
}

// The start script prints a module error and exits with status 1, so the session comes up but the
// bot in it ends at once.
TEST(Install, ABotThatEndsAtOnceStopsTheWizardAtStepSix) {
  Surroundings s;
  ASSERT_TRUE(s.bot.commitFile(
      "package.json",
      R"({"name":"x","version":"1.0.0","scripts":{"start":)"
      R"("node -e \"console.log('Error: Cannot find module mineflayer'); process.exit(1)\""}})"));
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", ""}};
  PtyProgram p(s.options());
  ASSERT_TRUE(reachSummary(p, accounts));
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string out = body(p);
  const std::string head = throughStepFive(s, accounts) +
                           "✓ Bağımlılıklar kuruldu\n"
                           "◇ 6/6 — Bot screen içinde başlatılıyor\n"
                           "✗ Bot çalışmıyor: başlatma komutu kısa sürede sonlandı\n"
                           "╭";
  // Head ends at the box's top-left corner and tail starts at its bottom-right one, so the rows in
  // between are checked by content rather than pinned.
  const std::string tail = "╯\n✖ Bot başlatılamadı.\n" + std::string(kAborted) + farewell();
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  // The box holds the window's last lines: the bot's own last words among them.
  const std::string& shown = *middle;
  EXPECT_NE(shown.find("│  Oturumun son satırları"), std::string::npos) << shown;
  EXPECT_NE(shown.find("│  Error: Cannot find module mineflayer"), std::string::npos) << shown;
  // The box's content may hold at most 19 line breaks.
  EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), 15 + 4) << shown;
  // The session stays, for the operator to look into.
  ASSERT_EQ(s.screens.labels().size(), 1u);
  EXPECT_FALSE(s.bot.waitMarker(std::chrono::milliseconds(0)).has_value());
}

}  // namespace

// The temporary file's name is only partly fixed. The test therefore matches the message up to its
// prefix and checks the error text separately.
TEST(Install, AFileSizeLimitBelowTheConfigurationFailsTheWriteAndLeavesNoTrace) {
  // git's files and the program's own output stay below the limit; a long password makes
  // bilgiler.yml larger than it.
  constexpr std::size_t kLimit = 64 * 1024;
  Surroundings s;
  PtyOptions o = s.options();
  // prlimit runs the program with RLIMIT_FSIZE set. A write past the limit fails, and its strerror
  // text is "File too large".
  o.argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), TAVLON_BIN};
  PtyProgram p(o);
  const std::string password(kLimit + 1000, 'p');
  // Only the user and password get typed answers. Each empty answer takes the field's preset, so
  // one bot is added.
  ASSERT_TRUE(answer(p, kMainMenu, "") && answer(p, kQDir, "") && answer(p, kQServer, "") &&
              answer(p, kQPort, "") && answer(p, kQVersion, "") && answer(p, kQCount, "") &&
              answer(p, kQUser, "Oyuncu") && answer(p, kQPassword, password) &&
              answer(p, kQMode, "") && answer(p, kQHome, "") && answer(p, kQSummary, ""));
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string config = s.installDir() + "/bilgiler.yml";
  const std::string out = body(p);
  const std::string failed = "◇ 4/6 — Config dosyası yazılıyor\n✗ Config yazılamadı: " + config +
                             "\n✖ " + s.installDir() + "/.bilgiler.yml.";
  EXPECT_NE(out.find(failed), std::string::npos) << out;
  EXPECT_NE(out.find(": File too large\n✖ Config yazılamadı.\n" + std::string(kAborted)),
            std::string::npos)
      << out;
  // rfind with position 0 matches only names that start with the prefix, so any leftover temporary
  // file fails the test.
  for (const std::string& name : testenv::entries(s.installDir())) {
    EXPECT_EQ(name.rfind(".bilgiler.yml", 0), std::string::npos) << name << " left behind";
  }
  EXPECT_FALSE(fs::exists(config));
}
