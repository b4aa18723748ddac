// The install wizard's dependency check: a missing tool, no way to install it, and going on
// without it.
#include <gtest/gtest.h>

#include "install_driver.h"

namespace {

using namespace install_e2e;

// Without the system PATH, only links to git, node and npm are reachable, so screen is missing.
// The install is then refused and the operator stops at the question.
TEST(Install, MissingToolWhoseInstallFailsAndTheOperatorStops) {
  Surroundings s({"git", "node", "npm"}, /*systemPath=*/false);
  // Still unknown after the package lists were fetched again.
  s.tools.answer(100, "", "E: Unable to locate package screen\n", 0, "screen");
  PtyProgram p(s.options());
  ASSERT_TRUE(stopAfterTheDependencyCheck(p));

  EXPECT_EQ(body(p), std::string(kStep1) +
                         "! Eksik bağımlılık tespit edildi: screen — yükleme başlatılıyor\n"
                         "✓ Paket listesi güncellendi\n"
                         "✗ screen yüklenemedi\n"
                         "✖ E: Unable to locate package screen\n"
                         "▲ Lütfen elle yükleyin:  sudo apt-get install -y screen\n"
                         "▲ Kurulum iptal edildi. Eksik paketleri kurup tekrar deneyin.\n" +
                         farewell());
  // The update's progress line is not part of the final body, so it is checked among what the
  // terminal showed.
  EXPECT_TRUE(p.expectSeen("Paket listesi güncelleniyor..."));
  // Every install runs through sudo -n, so sudo never prompts. It also sets a dpkg lock timeout,
  // and the confdef and confold options keep existing configuration files.
  const std::vector<std::string> install = {"-n",      "apt-get",
                                            "-o",      "DPkg::Lock::Timeout=300",
                                            "-o",      "Dpkg::Options::=--force-confdef",
                                            "-o",      "Dpkg::Options::=--force-confold",
                                            "install", "-y",
                                            "screen"};
  auto calls = s.tools.sudoCalls();
  // The calls come in this order: the install, a refresh of the package lists after it fails, then
  // the same install again.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, install);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-n", "apt-get", "update"}));
  EXPECT_EQ(calls[2].args, install);
  // Each sudo call is checked for the frontend and needrestart values it ran with.
  for (const auto& call : calls) {
    EXPECT_EQ(call.frontend, "noninteractive");
    EXPECT_EQ(call.needrestart, "a");
  }
}

// setpriv runs the program as uid and gid 65534, which needs root. The tools folder and its parent
// are opened to 0755 so that user can reach them.
TEST(Install, NeitherRootNorSudo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  Surroundings s({"git", "screen", "npm"}, /*systemPath=*/false, /*withSudo=*/false);
  const std::string bin = s.tools.bin();
  for (const std::string& dir : {bin, bin.substr(0, bin.rfind('/'))}) chmod(dir.c_str(), 0755);
  PtyOptions o = s.options();
  o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
            TAVLON_BIN};
  PtyProgram p(o);
  ASSERT_TRUE(stopAfterTheDependencyCheck(p));

  // sudo is tried, as ever; apt-get is never run without it.
  EXPECT_EQ(body(p), std::string(kStep1) +
                         "! Eksik bağımlılık tespit edildi: node — yükleme başlatılıyor\n"
                         "✗ node yüklenemedi\n"
                         "✖ No such file or directory\n"
                         "▲ sudo bulunamadı: programı root olarak çalıştırın ya da sudo kurun.\n"
                         "▲ Lütfen elle yükleyin:  sudo apt-get install -y nodejs\n"
                         "▲ Kurulum iptal edildi. Eksik paketleri kurup tekrar deneyin.\n" +
                         farewell());
  // Without a sudo link, no sudo call is recorded, and apt-get is not run either.
  EXPECT_TRUE(s.tools.sudoCalls().empty());
}

// git is missing and sudo refuses, yet the operator goes on. Left then Enter picks the choice
// beside the preset "Hayır". Step 2 needs git and fails with code 127.
TEST(Install, GoingOnWithoutAToolStopsAtTheStepThatNeedsIt) {
  Surroundings s({"screen", "node", "npm"}, /*systemPath=*/false);
  s.tools.answer(1, "", "sudo: a password is required\n");
  PtyProgram p(s.options());
  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(p.expect(kQContinue));
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(answer(p, kQDir, ""));
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string out = body(p);
  const std::string head = std::string(kStep1) +
                           "! Eksik bağımlılık tespit edildi: git — yükleme başlatılıyor\n"
                           "✗ git yüklenemedi\n"
                           "✖ sudo: a password is required\n"
                           "▲ sudo parola istiyor: programı root olarak ya da parolasız sudo "
                           "yetkisiyle çalıştırın.\n"
                           "▲ Lütfen elle yükleyin:  sudo apt-get install -y git\n" +
                           kStep2 + "✗ Klasör oluşturulamadı (kod 127)\n✖ ";
  const std::string tail = "\n✖ Klasör oluşturulamadı.\n" + std::string(kAborted) + farewell();
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  // The start failure's own message, on one line.
  EXPECT_NE(middle->find_first_not_of(' '), std::string::npos) << out;
  // The start failure's message must be non-blank and on a single line between head and tail.
  EXPECT_EQ(middle->find('\n'), std::string::npos) << out;
}

}  // namespace
