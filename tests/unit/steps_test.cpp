// Install steps against real git, npm and screen; only sudo is a fake.
#include "steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "screen.h"
#include "settings.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs step with standard output captured; the text it printed.
template <typename F>
std::string printed(F step) {
  testing::internal::CaptureStdout();
  step();
  return testing::internal::GetCapturedStdout();
}

const std::vector<std::string> kAllTools = {"git", "screen", "node", "npm"};

// Sets or clears the immutable flag, which stops even root from changing a folder's entries.
bool setImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

}  // namespace

TEST(InstallDir, HomeJoinedWithTavlon) {
  EXPECT_EQ(installDirFor("/home/op"), "/home/op/tavlon");
  EXPECT_EQ(installDirFor("/home/op/"), "/home/op/tavlon");
  EXPECT_EQ(installDirFor("/home//op/./x/.."), "/home/op/tavlon");
  EXPECT_EQ(installDirFor(""), "/root/tavlon");
  EXPECT_EQ(installDirFor("/"), "/tavlon");
}

TEST(RemovalRefusal, RootAndHomeInAnySpelling) {
  struct {
    std::string path, cwd;
    bool refused;
  } kCases[] = {
      {"/", "/tmp", true},
      {"//", "/tmp", true},
      {"/..", "/tmp", true},
      {"/./../.", "/tmp", true},
      {"../..", "/tmp/x", true},
      {".", "/", true},
      {"/home/op", "/tmp", true},
      {"/home/op/", "/tmp", true},
      {"/home//op/bot/..", "/tmp", true},
      {".", "/home/op", true},
      {"op", "/home", true},
      {"/home/op/tavlon", "/tmp", false},
      {"/home", "/tmp", false},
      {"/home/opx", "/tmp", false},
      {"~", "/home/op", false},  // a folder named by the tilde, not HOME
      {"tavlon", "/home/op", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " from " + c.cwd);
    EXPECT_EQ(removalRefusal(c.path, "/home/op/", c.cwd).has_value(), c.refused);
  }
  EXPECT_EQ(removalRefusal("//", "/home/op", "/").value_or(""),
            "Kök dizin (/) hiçbir zaman silinmez; kurulum için boş ya da yeni bir dizin seçin.");
  EXPECT_EQ(removalRefusal("/home/op/.", "/home/op", "/").value_or(""),
            "Ev dizini (/home/op) hiçbir zaman silinmez; kurulum için içinde bir alt dizin "
            "seçin, örneğin /home/op/tavlon.");
}

TEST(Precheck, AllToolsPresentRunsNothing) {
  testenv::ToolPath path({"git", "screen", "node", "npm"}, true);
  bool ok = false;
  EXPECT_EQ(printed([&] { ok = precheck(); }), "✓ Bağımlılıklar hazır\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(path.sudoCalls().empty());
}

TEST(Precheck, InstallsEachMissingToolAndReportsFailures) {
  const std::string kHintNode = "▲ Lütfen elle yükleyin:  sudo apt-get install -y nodejs\n";
  const std::string kLock =
      "▲ Başka bir paket kurulumu (muhtemelen otomatik güncellemeler) devam ediyor. Birkaç dakika "
      "bekleyip tekrar deneyin.\n";
  const std::string kNoticeNode = "! Eksik bağımlılık tespit edildi: node — yükleme başlatılıyor\n";
  struct {
    const char* what;
    int exitCode;
    std::string out, err;
    bool want;
    std::string printed;
  } kCases[] = {
      {"installed, warnings not shown", 0, "ok\n", "W: uyarı\n", true,
       kNoticeNode + "✓ node yüklendi\n"},
      {"password refused", 1, "", "sudo: a password is required\n", false,
       kNoticeNode + "✗ node yüklenemedi\n✖ sudo: a password is required\n" + kHintNode},
      {"both outputs blank", 100, " \n", "\n", false,
       kNoticeNode + "✗ node yüklenemedi\n✖ \n" + kHintNode},
      {"error only on stdout", 100, "  E: Unable to locate package nodejs\n", "", false,
       kNoticeNode + "✗ node yüklenemedi\n✖ E: Unable to locate package nodejs\n" + kHintNode},
      {"both lock forms, one warning", 100, "",
       "E: Could not get lock /var/lib/dpkg/lock-frontend\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend)\n",
       false,
       kNoticeNode +
           "✗ node yüklenemedi\n✖ E: Could not get lock /var/lib/dpkg/lock-frontend\n"
           "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend)\n" +
           kLock + kHintNode},
      {"lock only on stdout behind a stderr text", 100, "E: dpkg/lock\n", "E: failed\n", false,
       kNoticeNode + "✗ node yüklenemedi\n✖ E: failed\n" + kHintNode},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testenv::ScopedEnv frontend("DEBIAN_FRONTEND", "dialog");
    testenv::ToolPath path({"git", "screen", "npm"}, true);
    path.answer(c.exitCode, c.out, c.err);
    bool ok = !c.want;
    EXPECT_EQ(printed([&] { ok = precheck(); }), c.printed);
    EXPECT_EQ(ok, c.want);
    auto calls = path.sudoCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].frontend, "noninteractive");
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-n", "apt-get", "-o", "DPkg::Lock::Timeout=300", "install",
                                        "-y", "nodejs"}));
  }
}

TEST(Precheck, AFailureDoesNotStopLaterInstalls) {
  testenv::ToolPath path({"node", "npm"}, true);
  path.answer(1, "", "E: git bozuk\n", 0, "git");
  path.answer(0, "", "", 0, "screen");
  bool ok = true;
  EXPECT_EQ(printed([&] { ok = precheck(); }),
            "! Eksik bağımlılık tespit edildi: git, screen — yükleme başlatılıyor\n"
            "✗ git yüklenemedi\n"
            "✖ E: git bozuk\n"
            "▲ Lütfen elle yükleyin:  sudo apt-get install -y git\n"
            "✓ screen yüklendi\n");
  EXPECT_FALSE(ok);
  auto calls = path.sudoCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args.back(), "git");
  EXPECT_EQ(calls[1].args.back(), "screen");
}

TEST(Precheck, AllMissingAndSudoMissing) {
  testenv::ToolPath path({});
  bool ok = true;
  std::string out = printed([&] { ok = precheck(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "! Eksik bağımlılık tespit edildi: git, screen, node, npm — yükleme başlatılıyor\n");
  // sudo cannot be started: the runner's start error is what the operator reads.
  EXPECT_NE(out.find("✗ node yüklenemedi\n✖ No such file or directory\n▲ Lütfen elle yükleyin:  "
                     "sudo apt-get install -y nodejs\n"),
            std::string::npos);
}

class Workspace : public testing::Test {
 protected:
  bool clone(const std::string& dir) {
    bool ok = false;
    out_ = printed([&] { ok = cloneRepo(dir); });
    return ok;
  }
  testenv::BotHome home_;
  testenv::TempDir tmp_;
  std::string out_;
};

TEST_F(Workspace, ClonesIntoAnEmptyPath) {
  ASSERT_TRUE(home_.commitFile("CHANGES", "ikinci sürüm\n"));
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  EXPECT_EQ(out_, "✓ Klasör oluşturuldu: " + dir + "\n");
  EXPECT_EQ(testenv::readFile(dir + "/CHANGES"), "ikinci sürüm\n");
  EXPECT_TRUE(fs::exists(dir + "/bilgiler.example.yml"));
  EXPECT_EQ(testenv::callOutput({"git", "-C", dir, "rev-list", "--count", "HEAD"}), "1\n");
}

TEST_F(Workspace, ReplacesWhatStandsAtThePath) {
  const std::string kReplaced = "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: ";
  std::string outside = tmp_ / "outside";
  fs::create_directory(outside);
  testenv::writeFile(outside + "/keep", "x");

  std::string dir = tmp_ / "old";  // an earlier install, with a link out of it
  fs::create_directories(dir + "/node_modules/deep");
  testenv::writeFile(dir + "/bilgiler.yml", "eski");
  fs::create_directory_symlink(outside, dir + "/node_modules/link");
  ASSERT_TRUE(clone(dir));
  EXPECT_EQ(out_, kReplaced + dir + "\n");
  EXPECT_FALSE(fs::exists(dir + "/bilgiler.yml"));
  EXPECT_TRUE(fs::exists(dir + "/package.json"));

  std::string file = tmp_ / "file";
  testenv::writeFile(file, "x");
  ASSERT_TRUE(clone(file));
  EXPECT_EQ(out_, kReplaced + file + "\n");

  std::string link = tmp_ / "link";  // the link goes, never what it points to
  fs::create_directory_symlink(outside, link);
  ASSERT_TRUE(clone(link));
  EXPECT_EQ(out_, kReplaced + link + "\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(link + "/package.json"));

  std::string dangling = tmp_ / "dangling";
  fs::create_symlink(tmp_ / "nowhere", dangling);
  ASSERT_TRUE(clone(dangling));
  EXPECT_EQ(out_, kReplaced + dangling + "\n");

  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
  EXPECT_FALSE(fs::exists(outside + "/package.json"));
}

TEST_F(Workspace, TildeIsAFolderName) {
  std::string before = fs::current_path();
  fs::current_path(tmp_.path());
  bool ok = clone("~/bot");
  fs::current_path(before);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out_, "✓ Klasör oluşturuldu: ~/bot\n");
  EXPECT_TRUE(fs::exists(tmp_ / "~/bot/package.json"));
  EXPECT_FALSE(fs::exists(home_.home() + "/bot"));
}

TEST_F(Workspace, CloneFailures) {
  home_.redirectRepo(tmp_ / "no-repository");
  EXPECT_FALSE(clone(tmp_ / "bot"));
  EXPECT_EQ(out_.rfind("✗ Klasör oluşturulamadı (kod 128)\n✖ ", 0), 0u) << out_;
  EXPECT_NE(out_.find("does not appear to be a git repository"), std::string::npos) << out_;

  testenv::ToolPath path({"sh"});
  EXPECT_FALSE(clone(tmp_ / "bot"));
  EXPECT_EQ(out_, "✗ Klasör oluşturulamadı (kod 127)\n✖ No such file or directory\n");
}

TEST_F(Workspace, UnremovablePathStopsBeforeTheFetch) {
  std::string dir = tmp_ / "locked";
  fs::create_directories(dir + "/inner");
  testenv::writeFile(dir + "/inner/file", "x");
  if (!setImmutable(dir + "/inner", true)) GTEST_SKIP() << "no immutable flag on this file system";
  EXPECT_FALSE(clone(dir));
  setImmutable(dir + "/inner", false);
  EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ Operation not permitted\n");
  EXPECT_FALSE(fs::exists(dir + "/package.json"));
}

TEST_F(Workspace, NeverRemovesHome) {
  testenv::writeFile(home_.home() + "/precious", "x");
  fs::create_directory(home_.home() + "/sub");
  const std::string kRefused =
      "✗ Dizin temizlenemedi\n✖ Ev dizini (" + home_.home() +
      ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " + home_.home() +
      "/tavlon.\n";
  for (const std::string& spelling : {home_.home(), home_.home() + "/", home_.home() + "/sub/.."}) {
    SCOPED_TRACE(spelling);
    EXPECT_FALSE(clone(spelling));
    EXPECT_EQ(out_, kRefused);
  }
  // The same folder reached through a linked parent is still HOME.
  fs::create_directory_symlink(home_.tmp().path(), tmp_ / "alias");
  EXPECT_FALSE(clone(tmp_ / "alias/home"));
  EXPECT_EQ(out_.rfind("✗ Dizin temizlenemedi\n✖ Ev dizini (", 0), 0u) << out_;
  EXPECT_EQ(testenv::readFile(home_.home() + "/precious"), "x");
}

TEST_F(Workspace, InstallsPackagesWithNpm) {
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  bool ok = false;
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }), "✓ Bağımlılıklar kuruldu\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(dir + "/package-lock.json"));
}

TEST_F(Workspace, NpmFailures) {
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(home_.commitFile("package.json", "{ \"name\": \"bozuk\", \n"));
  ASSERT_TRUE(clone(dir));
  bool ok = true;
  std::string out = printed([&] { ok = installDependencies(dir); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.rfind("✗ Bağımlılık kurulumu başarısız (kod 1)\n✖ npm ", 0), 0u) << out;
  EXPECT_NE(out.find("EJSONPARSE"), std::string::npos) << out;

  testenv::ToolPath path({"sh"});
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }),
            "✗ Bağımlılık kurulumu başarısız (kod 127)\n✖ No such file or directory\n");
}

// Writes an executable stand-in for a tool into bin.
static void standIn(const std::string& bin, const std::string& tool, const std::string& script) {
  testenv::writeFile(bin + "/" + tool, "#!/bin/sh\n" + script + "\n");
  chmod((bin + "/" + tool).c_str(), 0755);
}

TEST(CloneRepo, SilentFailureShowsAFixedText) {
  // git does not fail without an error text; a stand-in does. Its stdout is never shown.
  testenv::TempDir tmp;
  testenv::ToolPath path({"sh"});
  standIn(path.bin(), "git", "echo 'not shown'; exit 5");
  bool ok = true;
  EXPECT_EQ(printed([&] { ok = cloneRepo(tmp / "bot"); }),
            "✗ Klasör oluşturulamadı (kod 5)\n✖ Bilinmeyen hata\n");
  EXPECT_FALSE(ok);
}

TEST(InstallDependencies, FallsBackToStdoutThenAFixedText) {
  // npm cannot be made to fail without an error text; a stand-in on PATH does it.
  testenv::TempDir tmp;
  struct {
    std::string script, printed;
  } kCases[] = {
      {"echo '  only stdout  '; exit 2",
       "✗ Bağımlılık kurulumu başarısız (kod 2)\n✖ only stdout\n"},
      {"printf ' \\n'; printf '\\t' >&2; exit 3",
       "✗ Bağımlılık kurulumu başarısız (kod 3)\n✖ Bilinmeyen kurulum hatası\n"},
      {"pwd; exit 4", "✗ Bağımlılık kurulumu başarısız (kod 4)\n✖ " + tmp.path() + "\n"},
  };
  testenv::ToolPath path({"sh"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    standIn(path.bin(), "npm", c.script);
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = installDependencies(tmp.path()); }), c.printed);
    EXPECT_FALSE(ok);
  }
}

class StartBot : public testing::Test {
 protected:
  bool start(const std::string& dir, const std::string& name = "tavlon") {
    bool ok = false;
    out_ = printed([&] { ok = startBot(dir, name); });
    return ok;
  }
  static std::string labelOf(const std::vector<std::string>& labels, const std::string& name) {
    for (const auto& l : labels) {
      if (l.substr(l.find('.') + 1) == name) return l;
    }
    return {};
  }
  testenv::ScreenDir sd_;
  testenv::BotHome home_;
  testenv::TempDir tmp_;
  std::string out_;
};

TEST_F(StartBot, RunsNpmStartInTheDirectory) {
  // Every character that screen's stuff or the shell would take for syntax, in one path.
  std::string dir = tmp_ / "bot's \"x\" $HOME ^A \\n `y`; & | \\101";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", kRepoURL, dir}), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", "server:\n  ip: örnek\n"));
  EXPECT_TRUE(start(dir));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  auto marker = home_.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  EXPECT_EQ(marker->config, "server:\n  ip: örnek\n");
  EXPECT_EQ(sd_.labels().size(), 1u);
}

TEST_F(StartBot, ReplacesTheSessionOfThatNameOnly) {
  ASSERT_TRUE(sd_.create("tavlon"));
  ASSERT_TRUE(sd_.create("tavlon2"));
  auto before = sd_.labels();
  // The directory is not looked at: a missing one still gives a live session.
  EXPECT_TRUE(start(tmp_ / "missing"));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  auto after = sd_.labels();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(labelOf(after, "tavlon2"), labelOf(before, "tavlon2"));
  EXPECT_NE(labelOf(after, "tavlon"), labelOf(before, "tavlon"));
  EXPECT_NE(labelOf(after, "tavlon"), "");
}

TEST_F(StartBot, SessionsThatDoNotLast) {
  {
    testenv::ScopedEnv shell("SHELL", "/bin/true");  // the session ends as soon as it starts
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Screen oturumu doğrulanamadı\n");
  }
  {
    std::string oneLine = tmp_ / "one-line-shell";
    standIn(tmp_.path(), "one-line-shell", "read line");
    testenv::ScopedEnv shell("SHELL", oneLine);  // ends on the start line
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Oturum başlatma sırasında kapandı\n");
  }
  EXPECT_TRUE(sd_.labels().empty());
}

TEST(StartBotFailures, ScreenErrors) {
  // Failures real screen cannot be made to show come from a stand-in that logs its calls.
  struct {
    std::string script, printed, calls;
  } kCases[] = {
      {"", "✗ Screen oturumu oluşturulamadı\n✖ No such file or directory\n", ""},
      {"[ \"$1\" = -dmS ] && exit 1; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Bilinmeyen screen hatası\n", "-ls\n-dmS tavlon\n"},
      {"[ \"$1\" = -dmS ] && { echo '  Komut zaman aşımı  ' >&2; exit 1; }; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Komut zaman aşımı\n", "-ls\n-dmS tavlon\n"},
      {"[ \"$1\" = -ls ] && printf '\\t7.tavlon\\t(Detached)\\n'; "
       "[ \"$4\" = stuff ] && { echo 'gönderilemedi' >&2; exit 1; }; exit 0",
       "✗ Başlatma komutu gönderilemedi\n✖ gönderilemedi\n",
       "-ls\n-S tavlon -X quit\n-dmS tavlon\n-ls\n-S tavlon -X stuff cd '/srv/bot' && npm "
       "start\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    testenv::TempDir tmp;
    testenv::ToolPath path({"sh"});
    if (!c.script.empty()) {
      standIn(path.bin(), "screen", "echo \"$*\" >> '" + (tmp / "calls") + "'\n" + c.script);
    }
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = startBot("/srv/bot", "tavlon"); }), c.printed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(testenv::readFile(tmp / "calls"), c.calls);
  }
}
