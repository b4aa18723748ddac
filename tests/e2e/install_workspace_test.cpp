// The install wizard's folder: clearing an old install before the fetch, and what is not an
// install of the bot going only after a yes.
#include <gtest/gtest.h>

#include "install_driver.h"

namespace {

using namespace install_e2e;

// The old folder is emptied before the clone, and a clone that then fails does not bring its
// contents back.
TEST(Install, FailedFetchAfterClearingTheOldDirectory) {
  Surroundings s;
  // The repository URL points at a path that does not exist, so git fails. Its exit code, 128,
  // appears in the transcript.
  s.bot.redirectRepo("file://" + s.out / "no-such-repository");
  fs::create_directories(s.installDir() + "/eski");
  testenv::writeFile(s.installDir() + "/eski/dosya", "x");
  PtyProgram p(s.options());
  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(answer(p, kQDir, ""));
  ASSERT_TRUE(p.expect(kQClear));
  // Typing "e" counts as a yes, as the "Eski dizin temizlendi" line shows.
  p.send("e");
  ASSERT_TRUE(leaveThroughMenu(p));

  // git's own error output, whole, below the glyph; git works in the emptied folder itself.
  EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                         "✓ Eski dizin temizlendi\n"
                         "✗ Klasör oluşturulamadı (kod 128)\n"
                         "✖ Cloning into '.'...\nfatal: '" +
                         s.out / "no-such-repository" +
                         "' does not appear to be a git repository\n"
                         "fatal: Could not read from remote repository.\n\n"
                         "Please make sure you have the correct access rights\n"
                         "and the repository exists.\n"
                         "▲ Depo bulunamadı ya da erişim izni yok: " +
                         kRepoURL +
                         "\n"
                         "✖ Klasör oluşturulamadı.\n" +
                         kAborted + farewell());
  // The old content is gone even though the fetch failed.
  EXPECT_FALSE(fs::exists(s.installDir() + "/eski"));
}

// A file, a symlink and an operator's folder at the install path each trigger the question. The
// first two are answered yes and replaced; the last is answered no and kept.
TEST(Install, WhatIsNotAnInstallOfTheBotGoesOnlyAfterAYes) {
  const struct {
    const char* what;
    std::function<void(const std::string& dir, const std::string& outside)> make;
    bool yes;
  } kCases[] = {
      {"a file", [](auto& dir, auto&) { testenv::writeFile(dir, "x"); }, true},
      // The link goes, never what it points to.
      {"a link to a folder", [](auto& dir, auto& out) { fs::create_directory_symlink(out, dir); },
       true},
      {"a folder of the operator's",
       [](auto& dir, auto&) {
         fs::create_directories(dir + "/belgeler");
         testenv::writeFile(dir + "/belgeler/not", "x");
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Surroundings s;
    // A folder outside the install path, holding a keep file, shows that removing the link never
    // follows it.
    const std::string outside = s.out / "outside";
    fs::create_directory(outside);
    testenv::writeFile(outside + "/keep", "x");
    const std::string dir = s.installDir();
    c.make(dir, outside);
    PtyProgram p(s.options());
    ASSERT_TRUE(answer(p, kMainMenu, "") && answer(p, kQDir, ""));
    // The question names the path before asking.
    ASSERT_TRUE(p.expect(dir + " " + kQClear + " Silinsin mi?"));
    // Left selects the yes option.
    p.send(c.yes ? keys::kLeft : keys::kRight);  // "Hayır" is the preset
    p.send(keys::kEnter);
    if (c.yes) {
      ASSERT_TRUE(p.expect(kQServer));
      // Esc at the first question after the folder step ends the wizard with code 0, leaving the
      // fresh clone.
      p.send(keys::kEsc);
      ASSERT_TRUE(p.expectExit(0));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                             "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir + "\n" +
                             kStep3Heading + farewell());
      EXPECT_TRUE(fs::exists(dir + "/package.json"));
    } else {
      ASSERT_TRUE(leaveThroughMenu(p));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                             "✗ Dizin temizlenemedi\n"
                             "✖ Silme iptal edildi; hiçbir şey silinmedi.\n"
                             "✖ Klasör oluşturulamadı.\n" +
                             kAborted + farewell());
      // A no deletes nothing inside the folder, and no clone is written into it.
      EXPECT_EQ(testenv::readFile(dir + "/belgeler/not"), "x");
      EXPECT_FALSE(fs::exists(dir + "/package.json"));
    }
    // In every case the link's target and its contents stay untouched, and nothing is cloned
    // there.
    EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
    EXPECT_FALSE(fs::exists(outside + "/package.json"));
  }
}

}  // namespace
