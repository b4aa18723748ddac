// Install steps against real git, npm and screen; only sudo and apt-get are fakes.
#include "steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/text.h"
#include "screen.h"
#include "settings.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs step with standard output captured; the text it printed.
template <typename F>
std::string printed(F step) {
  // Capture starts before the step runs, so everything the step writes to standard output ends up
  // in the returned string. Text written to standard error is not part of it.
  testing::internal::CaptureStdout();
  step();
  return testing::internal::GetCapturedStdout();
}

const std::vector<std::string> kAllTools = {"git", "screen", "node", "npm"};

// Sets or clears the immutable flag, which stops even root from changing a folder's entries.
bool setImmutable(const std::string& path, bool on) {
  // O_DIRECTORY makes the open fail on anything that is not a folder, and false lets the caller
  // skip its test.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the immutable bit changes and every other
  // attribute is written back as it was.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  // Setting the flag fails without the CAP_LINUX_IMMUTABLE capability or on a file system without
  // attribute flags; both cases return false.
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Writes an executable shell script.
void standInScript(const std::string& path, const std::string& script) {
  // The shebang is added here, so callers pass only the script body.
  testenv::writeFile(path, "#!/bin/sh\n" + script + "\n");
  // Mode 0755 lets the kernel run the file directly when it is found on PATH or named as SHELL.
  chmod(path.c_str(), 0755);
}

}  // namespace

TEST(InstallDir, HomeJoinedWithTavlon) {
  // A trailing slash on the home folder must not give a double slash in the result.
  EXPECT_EQ(installDirFor("/home/op"), "/home/op/tavlon");
  EXPECT_EQ(installDirFor("/home/op/"), "/home/op/tavlon");
  // Repeated slashes, "." and ".." are resolved before joining: "/home//op/./x/.." becomes
  // "/home/op", which gives "/home/op/tavlon".
  EXPECT_EQ(installDirFor("/home//op/./x/.."), "/home/op/tavlon");
  // An empty home falls back to /root.
  EXPECT_EQ(installDirFor(""), "/root/tavlon");
  // The root home gives "/tavlon", not "//tavlon".
  EXPECT_EQ(installDirFor("/"), "/tavlon");
}

// Each case resolves path against cwd and asks whether clearing it would be refused, with HOME
// spelled as "/home/op/".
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
      {"/home", "/tmp", true},  // holds HOME
      {"/home/op/..", "/tmp", true},
      {"..", "/home/op/bot/x", false},
      {"../..", "/home/op/bot", true},
      {"/etc", "/tmp", true},  // any top-level folder
      {"/srv/", "/tmp", true},
      {"srv", "/", true},
      {"/srv/bot", "/tmp", false},
      {"/home/opx", "/tmp", false},
      {"~", "/home/op", false},  // a folder named by the tilde, not HOME
      {"tavlon", "/home/op", false},
  };
  // Worked cases: "../.." from /home/op/bot resolves to /home, which holds HOME, so it is refused.
  // ".." from /home/op/bot/x resolves to /home/op/bot and is allowed. "/home/opx" shares a text
  // prefix with HOME but is a different folder, so it is allowed. "~" is an ordinary name resolved
  // against cwd.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " from " + c.cwd);
    // Only whether a refusal exists is checked here; the texts of each kind of refusal are checked
    // below.
    EXPECT_EQ(removalRefusal(c.path, "/home/op/", c.cwd).has_value(), c.refused);
  }
  // The root message always names the root as "/", however many slashes the caller used.
  EXPECT_EQ(removalRefusal("//", "/home/op", "/").value_or(""),
            "Kök dizin (/) hiçbir zaman silinmez; kurulum için boş ya da yeni bir dizin seçin.");
  // The home message prints HOME without the trailing "/." and suggests the same folder that
  // installDirFor would give.
  EXPECT_EQ(removalRefusal("/home/op/.", "/home/op", "/").value_or(""),
            "Ev dizini (/home/op) hiçbir zaman silinmez; kurulum için içinde bir alt dizin "
            "seçin, örneğin /home/op/tavlon.");
  // HOME is passed with a trailing slash, yet the message prints it without one. /home is refused
  // because it contains HOME.
  EXPECT_EQ(removalRefusal("/home", "/home/op/", "/").value_or(""),
            "Ev dizinini (/home/op) içeren /home hiçbir zaman silinmez; kurulum için ev "
            "dizininde bir alt dizin seçin, örneğin /home/op/tavlon.");
  // A top-level folder's message names it without trailing slashes and suggests a "tavlon"
  // subfolder inside it.
  EXPECT_EQ(removalRefusal("/srv//", "/home/op", "/").value_or(""),
            "Üst düzey dizin (/srv) hiçbir zaman silinmez; kurulum için içinde bir alt dizin "
            "seçin, örneğin /srv/tavlon.");
}

TEST(Precheck, AllToolsPresentRunsNothing) {
  testenv::ToolPath path({"git", "screen", "node", "npm"}, true);
  bool ok = false;
  // With every tool already present, the ready line is the only output.
  EXPECT_EQ(printed([&] { ok = precheck(); }), "✓ Bağımlılıklar hazır\n");
  EXPECT_TRUE(ok);
  // No recorded calls shows that precheck never tried an install.
  EXPECT_TRUE(path.sudoCalls().empty());
}

// Texts apt-get, dpkg and sudo print on Debian 12, as the fakes replay them.
const std::string kNodeFetch =
    "E: Failed to fetch "
    "http://deb.debian.org/debian/pool/main/n/nodejs/nodejs_18.19.0+dfsg-6~deb12u2_amd64.deb  ";
// apt-get's closing line after a failed download; the network cases join it after kNodeFetch.
const std::string kUnableToFetch =
    "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?\n";
// The resolver's preamble on stdout, which ends right before the list of unmet dependencies.
const std::string kUnmet =
    "Reading package lists...\nBuilding dependency tree...\nSome packages could not be "
    "installed. This may mean that you have\nrequested an impossible situation or if you are "
    "using the unstable\ndistribution that some required packages have not yet been created\nor "
    "been moved out of Incoming.\nThe following information may help to resolve the "
    "situation:\n\nThe following packages have unmet dependencies:\n";
// The hint for installing by hand that follows each failed install. It names "sudo" only when sudo
// would be used.
const std::string kHintNode = "▲ Lütfen elle yükleyin:  sudo apt-get install -y nodejs\n";
// The notice that precedes any install and lists, in order, every tool found missing.
const std::string kNoticeNode = "! Eksik bağımlılık tespit edildi: node — yükleme başlatılıyor\n";
// The warning added when the failure text shows the package server could not be reached.
const std::string kNetworkWarning =
    "▲ Paket sunucusuna ulaşılamadı: sunucunun ağ ve DNS ayarlarını denetleyin.\n";

// The arguments apt-get gets for an install, after "-n apt-get" when sudo runs it.
static std::vector<std::string> installArgs(const std::string& pkg, bool viaSudo = true) {
  // DPkg::Lock::Timeout=300 makes apt wait up to 300 seconds for another holder of the dpkg lock
  // instead of failing at once. The two force options keep existing configuration files without
  // asking.
  std::vector<std::string> args = {
      "-o", "DPkg::Lock::Timeout=300",         "-o",      "Dpkg::Options::=--force-confdef",
      "-o", "Dpkg::Options::=--force-confold", "install", "-y",
      pkg};
  // sudo's "-n" makes it fail instead of asking for a password. Inserting at the front gives "-n
  // apt-get -o …", the order sudo expects.
  if (viaSudo) args.insert(args.begin(), {"-n", "apt-get"});
  return args;
}

// Every call of precheck's fakes runs with both variables that keep apt's questions away.
static void expectQuietEnvironment(const std::vector<testenv::SudoCall>& calls) {
  for (const auto& call : calls) {
    // The values the install saw, not those of the test process. Tests that set other values first
    // prove that precheck replaces them.
    EXPECT_EQ(call.frontend, "noninteractive");
    EXPECT_EQ(call.needrestart, "a");
  }
}

TEST(Precheck, InstallsEachMissingToolAndExplainsFailures) {
  // The warning expected when either form of the dpkg lock message appears on stderr.
  const std::string kLock =
      "▲ Başka bir paket kurulumu (muhtemelen otomatik güncellemeler) devam ediyor. Birkaç dakika "
      "bekleyip tekrar deneyin.\n";
  const std::string kPassword =
      "▲ sudo parola istiyor: programı root olarak ya da parolasız sudo yetkisiyle "
      "çalıştırın.\n";
  const std::string kConflict =
      "▲ Paket çakışması: apt'nin çıktısında adı geçen paketi kaldırıp tekrar deneyin.\n";
  const std::string kDisk = "▲ Diskte yer kalmadı: yer açıp tekrar deneyin.\n";
  const std::string kHeldBroken = "E: Unable to correct problems, you have held broken packages.";
  const std::string kNoSpace =
      "dpkg: error processing archive "
      "/var/cache/apt/archives/nodejs_18.19.0+dfsg-6~deb12u2_amd64.deb (--unpack):\n cannot copy "
      "extracted data for './usr/bin/node' to '/usr/bin/node.dpkg-new': failed to write (No "
      "space left on device)\nE: Sub-process /usr/bin/dpkg returned an error code (1)";
  // Each case fixes the fake's exit code and outputs and the text printed between the failure line
  // and the hint.
  struct {
    const char* what;
    int exitCode;
    std::string out, err;
    std::string printed;  // after the cross line and before the manual-install hint
  } kCases[] = {
      {"installed, warnings not shown", 0, "ok\n", "W: uyarı\n", ""},
      {"sudo wants a password", 1, "", "sudo: a password is required\n",
       "✖ sudo: a password is required\n" + kPassword},
      {"sudo wants a terminal", 1, "",
       "sudo: a terminal is required to read the password; either use the -S option to read "
       "from standard input or configure an askpass helper\n",
       "✖ sudo: a terminal is required to read the password; either use the -S option to read "
       "from standard input or configure an askpass helper\n" +
           kPassword},
      {"interrupted dpkg", 100, "Reading package lists...\n",
       "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the "
       "problem. \n",
       "✖ E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the "
       "problem.\n▲ Yarıda kalmış bir paket kurulumu var: önce 'dpkg --configure -a' "
       "çalıştırın.\n"},
      {"held broken packages", 100,
       kUnmet + " nodejs : Depends: libc6 (>= 99) but 2.36-9+deb12u14 is to be installed\n",
       kHeldBroken + "\n", "✖ " + kHeldBroken + "\n" + kConflict},
      {"a conflict told only on stdout", 100, kUnmet + " nodejs : Conflicts: nodejs-legacy\n",
       "E: Error, pkgProblemResolver::Resolve generated breaks, this may be caused by held "
       "packages.\n",
       "✖ E: Error, pkgProblemResolver::Resolve generated breaks, this may be caused by held "
       "packages.\n" +
           kConflict},
      {"no DNS", 100, "",
       kNodeFetch + "Temporary failure resolving 'deb.debian.org'\n" + kUnableToFetch,
       "✖ " + kNodeFetch + "Temporary failure resolving 'deb.debian.org'\n" + kUnableToFetch +
           kNetworkWarning},
      {"mirror not answering", 100, "",
       kNodeFetch + "Could not connect to deb.debian.org:80 (151.101.2.132), connection timed out",
       "✖ " + kNodeFetch +
           "Could not connect to deb.debian.org:80 (151.101.2.132), connection timed out\n" +
           kNetworkWarning},
      {"no route", 100, "",
       kNodeFetch +
           "Cannot initiate the connection to deb.debian.org:80 (151.101.2.132). - connect (101: "
           "Network is unreachable)",
       "✖ " + kNodeFetch +
           "Cannot initiate the connection to deb.debian.org:80 (151.101.2.132). - connect (101: "
           "Network is unreachable)\n" +
           kNetworkWarning},
      {"disk full while unpacking", 100, "", kNoSpace, "✖ " + kNoSpace + "\n" + kDisk},
      {"disk full before downloading", 100, "",
       "E: You don't have enough free space in /var/cache/apt/archives/.\n",
       "✖ E: You don't have enough free space in /var/cache/apt/archives/.\n" + kDisk},
      {"both outputs blank", 100, " \n", "\n", "✖ \n"},
      {"an unknown cause", 100, "", "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "✖ E: Sub-process /usr/bin/dpkg returned an error code (1)\n"},
      {"both lock forms, one warning", 100, "",
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 "
       "(unattended-upgr)\nE: Unable to acquire the dpkg frontend lock "
       "(/var/lib/dpkg/lock-frontend), "
       "is another process using it?\n",
       "✖ E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 "
       "(unattended-upgr)\nE: Unable to acquire the dpkg frontend lock "
       "(/var/lib/dpkg/lock-frontend), "
       "is another process using it?\n" +
           kLock},
      {"lock only on stdout behind a stderr text", 100, "E: dpkg/lock\n", "E: failed\n",
       "✖ E: failed\n"},
  };
  // The cases show the rules: warnings with exit 0 are not shown; trailing whitespace is trimmed
  // and a newline added; both lock lines bring one warning; a blank result prints a bare cross; a
  // lock text on stdout behind a stderr text brings no warning, while a conflict listed only on
  // stdout does.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Values that would make apt or needrestart ask questions, set so that expectQuietEnvironment
    // proves precheck overrides inherited settings.
    testenv::ScopedEnv frontend("DEBIAN_FRONTEND", "dialog");
    testenv::ScopedEnv needrestart("NEEDRESTART_MODE", "i");
    // Only node is missing, so exactly one install, of the nodejs package, is expected.
    testenv::ToolPath path({"git", "screen", "npm"}, true);
    path.answer(c.exitCode, c.out, c.err);
    // ok starts as the opposite of the expected result, so a precheck that never assigns it fails
    // the check.
    const bool want = c.exitCode == 0;
    bool ok = !want;
    EXPECT_EQ(printed([&] { ok = precheck(); }),
              kNoticeNode +
                  (want ? "✓ node yüklendi\n" : "✗ node yüklenemedi\n" + c.printed + kHintNode));
    EXPECT_EQ(ok, want);
    auto calls = path.sudoCalls();
    // None of these failures looks like stale package lists, so no "apt-get update" and no second
    // try follow.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "sudo");
    EXPECT_EQ(calls[0].args, installArgs("nodejs"));
    expectQuietEnvironment(calls);
  }
}

TEST(Precheck, StaleListsAreUpdatedOnceAndTheInstallTriedAgain) {
  const std::string kUnavailable =
      "Reading package lists...\nBuilding dependency tree...\nPackage nodejs is not available, "
      "but is referred to by another package.\nThis may mean that the package is missing, has "
      "been obsoleted, or\nis only available from another source\n\n";
  struct {
    const char* what;
    std::string out, err;
  } kStale[] = {
      {"unknown package", "Reading package lists...\n", "E: Unable to locate package nodejs\n"},
      {"no candidate", kUnavailable, "E: Package 'nodejs' has no installation candidate\n"},
      {"file gone from the mirror", "",
       kNodeFetch + "404  Not Found [IP: 151.101.2.132 80]\n" + kUnableToFetch},
  };
  for (const auto& c : kStale) {
    SCOPED_TRACE(c.what);
    // Both git and node are missing, so git's install runs first.
    testenv::ToolPath path({"screen", "npm"}, true);
    // By the expected calls, the trailing 1 ties this failure to git's first install only, so the
    // try after the update succeeds.
    path.answer(100, "", "E: Unable to locate package git\n", 0, "git", 1);
    // Node fails the same way on every try.
    path.answer(100, c.out, c.err, 0, "nodejs");
    bool ok = true;
    // git's second try works; node's stale failure comes after the one update of this check.
    EXPECT_EQ(printed([&] { ok = precheck(); }),
              "! Eksik bağımlılık tespit edildi: git, node — yükleme başlatılıyor\n"
              "✓ Paket listesi güncellendi\n"
              "✓ git yüklendi\n"
              "✗ node yüklenemedi\n"
              "✖ " +
                  platform::trim(c.err) + "\n" + kHintNode);
    EXPECT_FALSE(ok);
    auto calls = path.sudoCalls();
    // Four calls: git, the update, git again, then node. Node's stale failure, which comes after
    // the update, brings no second update and no retry.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args, installArgs("git"));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-n", "apt-get", "update"}));
    EXPECT_EQ(calls[2].args, installArgs("git"));
    EXPECT_EQ(calls[3].args, installArgs("nodejs"));
    expectQuietEnvironment(calls);
  }
}

TEST(Precheck, AnUpdateThatFailsOrReachesNoMirrorSaysSo) {
  // The index download line that apt-get update prints for an unreachable mirror.
  const std::string kListsFetch =
      "Failed to fetch http://deb.debian.org/debian/dists/bookworm/main/binary-amd64/Packages  ";
  const std::string kNoRoute =
      "E: " + kListsFetch +
      "Cannot initiate the connection to deb.debian.org:80 (151.101.2.132). - connect (101: "
      "Network is unreachable)\nE: Some index files failed to download. They have been ignored, "
      "or old ones used instead.";
  const std::string kNoDns =
      "W: " + kListsFetch +
      "Temporary failure resolving 'deb.debian.org'\nW: Some index files failed to download. "
      "They have been ignored, or old ones used instead.\n";
  // The second try's failure, which reports the install's own error rather than the update's.
  const std::string kFailure = "✗ node yüklenemedi\n✖ E: Unable to locate package nodejs\n";
  struct {
    const char* what;
    int exitCode;
    std::string err;
    std::size_t calls;
    std::string printed;
  } kCases[] = {
      {"update fails", 100, kNoRoute + "\n", 2,
       "✗ Paket listesi güncellenemedi\n✖ " + kNoRoute + "\n" + kNetworkWarning + kFailure +
           kHintNode},
      // apt-get update only warns about sources it cannot reach; the second try tells why.
      {"update warns", 0, kNoDns, 3,
       "✓ Paket listesi güncellendi\n" + kFailure + kNetworkWarning + kHintNode},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testenv::ToolPath path({"git", "screen", "npm"}, true);
    path.answer(100, "", "E: Unable to locate package nodejs\n", 0, "nodejs");
    // Exit code and stderr for the "update" call only; the install answers come from the line
    // before.
    path.answer(c.exitCode, "Reading package lists...\n", c.err, 0, "update");
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = precheck(); }), kNoticeNode + c.printed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(path.sudoCalls().size(), c.calls);
  }
}

TEST(Precheck, RootWithoutSudoRunsAptGetItself) {
  // This path is taken only when sudo is absent and the process runs as root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // DEBIAN_FRONTEND is removed altogether, so the quiet values must be set by precheck, not just
  // replaced.
  testenv::ScopedEnv frontend("DEBIAN_FRONTEND", std::nullopt);
  // By the calls checked below, this path has apt-get but no sudo, so apt-get is run directly.
  testenv::ToolPath path({"git", "screen", "npm"}, false, /*withAptGet=*/true);
  // The first node install fails as stale and triggers the update. The second fails with a dpkg
  // error, and that text is what gets shown.
  path.answer(100, "", "E: Unable to locate package nodejs\n", 0, "nodejs", 1);
  path.answer(100, "", "E: Sub-process /usr/bin/dpkg returned an error code (1)\n", 0, "nodejs", 2);
  bool ok = true;
  EXPECT_EQ(printed([&] { ok = precheck(); }),
            kNoticeNode +
                "✓ Paket listesi güncellendi\n"
                "✗ node yüklenemedi\n"
                "✖ E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
                "▲ Lütfen elle yükleyin:  apt-get install -y nodejs\n");
  EXPECT_FALSE(ok);
  auto calls = path.sudoCalls();
  ASSERT_EQ(calls.size(), 3u);
  // Without sudo, the args carry no "-n apt-get" prefix; installArgs with false matches that.
  for (const auto& call : calls) EXPECT_EQ(call.program, "apt-get");
  EXPECT_EQ(calls[0].args, installArgs("nodejs", false));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"update"}));
  EXPECT_EQ(calls[2].args, installArgs("nodejs", false));
  expectQuietEnvironment(calls);
}

TEST(Precheck, AFailureDoesNotStopLaterInstalls) {
  testenv::ToolPath path({"node", "npm"}, true);
  // git fails with exit 1; screen, answered separately, succeeds.
  path.answer(1, "", "E: git bozuk\n", 0, "git");
  path.answer(0, "", "", 0, "screen");
  bool ok = true;
  // The failure's three lines come out before screen's install starts, and installs follow the
  // notice's order.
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

TEST(Precheck, AllMissingAndNothingToInstallWith) {
  // Without root, sudo would be the program that is missing; as root, apt-get itself cannot be
  // started.
  if (geteuid() != 0) GTEST_SKIP() << "as root, apt-get is what cannot be started";
  // No tools at all on PATH, so all four are missing and every install fails to start.
  testenv::ToolPath path({});
  bool ok = true;
  std::string out = printed([&] { ok = precheck(); });
  EXPECT_FALSE(ok);
  // Only the first line is compared exactly; the rest is searched for node's failure block.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "! Eksik bağımlılık tespit edildi: git, screen, node, npm — yükleme başlatılıyor\n");
  // The runner's start error is what the operator reads; no warning guesses at a cause.
  EXPECT_NE(out.find("✗ node yüklenemedi\n✖ No such file or directory\n▲ Lütfen elle yükleyin:  "
                     "apt-get install -y nodejs\n✗ npm"),
            std::string::npos)
      << out;
}

class Workspace : public testing::Test {
 protected:
  // Questions cannot be answered here: what would ask is refused instead, as unattended.
  bool clone(const std::string& dir, ClearPolicy policy = ClearPolicy::Refuse) {
    bool ok = false;
    // out_ is overwritten by each call, so tests copy it before cloning again.
    out_ = printed([&] { ok = cloneRepo(dir, policy); });
    return ok;
  }
  // An earlier install of the bot at dir, with extra files put in it.
  void install(const std::string& dir,
               std::initializer_list<std::pair<std::string, std::string>> files = {}) {
    // A real shallow clone of the bot repository stands for an earlier install.
    ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
    for (const auto& [name, content] : files) {
      // Parent folders are made first so nested names such as node_modules/deep/a.js can be
      // written.
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      ASSERT_TRUE(testenv::writeFile(dir + "/" + name, content));
    }
  }
  testenv::BotHome home_;
  testenv::TempDir tmp_;
  // What the most recent clone call printed.
  std::string out_;
};

TEST_F(Workspace, ClonesIntoAnEmptyPath) {
  // Adds a commit, so the repository has more than one.
  ASSERT_TRUE(home_.commitFile("CHANGES", "ikinci sürüm\n"));
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  EXPECT_EQ(out_, "✓ Klasör oluşturuldu: " + dir + "\n");
  EXPECT_EQ(testenv::readFile(dir + "/CHANGES"), "ikinci sürüm\n");
  EXPECT_TRUE(fs::exists(dir + "/bilgiler.example.yml"));
  // A count of one, despite the added commit, shows the clone fetched only the newest commit.
  EXPECT_EQ(testenv::callOutput({"git", "-C", dir, "rev-list", "--count", "HEAD"}), "1\n");
}

TEST_F(Workspace, ClearsAnEarlierInstallAndKeepsItsConfiguration) {
  std::string outside = tmp_ / "outside";
  fs::create_directory(outside);
  testenv::writeFile(outside + "/keep", "x");
  std::string dir = tmp_ / "old";
  install(dir, {{"node_modules/deep/a.js", "1"}, {"bilgiler.yml", "password: gizli\n"}});
  ::chmod((dir + "/bilgiler.yml").c_str(), 0644);
  // A link inside node_modules to a folder outside. Clearing must remove the link without
  // following it, as the check on outside/keep at the end shows.
  fs::create_directory_symlink(outside, dir + "/node_modules/link");
  ASSERT_TRUE(clone(dir));
  // The order is: cleared, created, then the configuration saved as bilgiler.yml.bak inside the
  // fresh clone.
  EXPECT_EQ(out_, "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir +
                      "\n✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n");
  EXPECT_FALSE(fs::exists(dir + "/bilgiler.yml"));
  EXPECT_FALSE(fs::exists(dir + "/node_modules"));
  EXPECT_TRUE(fs::exists(dir + "/package.json"));
  EXPECT_EQ(testenv::readFile(dir + "/bilgiler.yml.bak"), "password: gizli\n");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/bilgiler.yml.bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");

  // Cleared again before a configuration was written: the copy is carried over, not lost.
  ASSERT_TRUE(clone(dir));
  EXPECT_EQ(testenv::readFile(dir + "/bilgiler.yml.bak"), "password: gizli\n");
  // A fetch that fails still leaves the copy in the emptied folder.
  home_.redirectRepo(tmp_ / "no-repository");
  EXPECT_FALSE(clone(dir));
  EXPECT_NE(out_.find("✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n"),
            std::string::npos)
      << out_;
  // After the failed fetch, the emptied folder holds only the carried-over copy.
  EXPECT_EQ(testenv::entries(dir), std::vector<std::string>{"bilgiler.yml.bak"});
}

TEST_F(Workspace, AnEmptyFolderIsUsedWithoutAQuestion) {
  std::string dir = tmp_ / "empty";
  fs::create_directory(dir);
  ASSERT_TRUE(clone(dir));
  // An empty folder still gets the "cleared" line, but no backup line because there was no
  // configuration.
  EXPECT_EQ(out_, "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir + "\n");
}

TEST_F(Workspace, AnythingElseIsRefusedUnattendedAndLeftAlone) {
  std::string outside = tmp_ / "outside";
  fs::create_directory(outside);
  testenv::writeFile(outside + "/keep", "x");
  struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } kCases[] = {
      {"a file", [](auto& p) { testenv::writeFile(p, "x"); }},
      {"a link to a folder", [&](auto& p) { fs::create_directory_symlink(outside, p); }},
      {"a dangling link", [&](auto& p) { fs::create_symlink(tmp_ / "nowhere", p); }},
      {"a folder of files", [](auto& p) { fs::create_directories(p + "/data"); }},
      {"another repository",
       [](auto& p) {
         // A git repository with a different origin is not treated as an earlier install of this
         // bot.
         testenv::call({"git", "init", "-q", p});
         testenv::call({"git", "-C", p, "remote", "add", "origin", "https://example.org/x.git"});
       }},
      // The origin's config must be the folder's own, not that of a work tree around it.
      {"a folder inside an install",
       [&](auto& p) {
         install(p + ".outer");
         fs::create_directories(p + ".outer/sub/x");
         // p is a link into a subfolder of an install. From inside it, git would find the outer
         // work tree.
         fs::create_directory_symlink(p + ".outer/sub", p);
       }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own path, so one case's leftovers cannot affect the next.
    const std::string path = tmp_ / ("thing" + std::to_string(n++));
    c.make(path);
    // A listing of every entry with its type is taken before the clone and compared after it. This
    // shows nothing was removed, changed or followed.
    const auto before = testenv::callOutput({"find", path, "-printf", "%p %y\n"});
    EXPECT_FALSE(clone(path));
    EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ " + path +
                        " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir "
                        "şey silinmedi.\n");
    EXPECT_EQ(testenv::callOutput({"find", path, "-printf", "%p %y\n"}), before);
  }
  // No case, including the link to a folder, touched the folder it points at.
  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
}

TEST_F(Workspace, RelativePathsCountFromTheCurrentFolder) {
  // A path that git would take for one of its options: a hook folder for the clone.
  const std::string hooks = tmp_ / "hooks-template";
  // git runs hooks from a template folder's hooks subfolder. The script leaves a file behind only
  // if it is ever run.
  fs::create_directories(hooks + "/hooks");
  standInScript(hooks + "/hooks/post-checkout", "touch '" + (tmp_ / "hook-ran") + "'");
  const std::string current = tmp_ / "cwd";
  // The current folder is itself an earlier install with a configuration, so clone(".") has
  // something to clear and back up.
  install(current, {{"bilgiler.yml", "a: 1\n"}});
  const std::string before = fs::current_path();
  fs::current_path(current);
  // Relative to the current folder, this must become a new folder with that literal name and never
  // reach git as an option.
  const bool optionLike = clone("--template=" + hooks);
  const std::string optionOut = out_;
  const bool cloned = fs::exists(current + "/--template=" + hooks + "/package.json");
  const bool here = clone(".");  // an install here: emptied in place, the folder stays
  const std::string hereOut = out_;
  const bool stillHere = fs::exists("package.json");
  fs::create_directory("sub");
  fs::current_path("sub");
  const bool parent = clone("..");  // the install that holds the current folder
  const std::string parentOut = out_;
  // The working folder is put back before any check, so later tests start from where they expect.
  fs::current_path(before);

  EXPECT_TRUE(optionLike) << optionOut;
  EXPECT_TRUE(cloned);
  // The hook never ran, which shows the path was not taken as a template option.
  EXPECT_FALSE(fs::exists(tmp_ / "hook-ran"));
  EXPECT_TRUE(here) << hereOut;
  // The created line echoes the path as given ("."), while the backup line shows its absolute
  // location.
  EXPECT_EQ(hereOut,
            "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: .\n✓ Önceki bilgiler.yml "
            "saklandı: " +
                current + "/bilgiler.yml.bak\n");
  EXPECT_TRUE(stillHere);
  EXPECT_FALSE(parent);
  // ".." from sub is the install that holds the working folder, so it is refused and nothing is
  // removed.
  EXPECT_EQ(parentOut, "✗ Dizin temizlenemedi\n✖ Çalışma dizini (" + current + "/sub) " + current +
                           " içinde; onu silmemek için başka bir dizinden çalıştırın. Hiçbir "
                           "şey silinmedi.\n");
  EXPECT_TRUE(fs::exists(current + "/package.json"));
}

TEST_F(Workspace, TildeIsAFolderName) {
  std::string before = fs::current_path();
  fs::current_path(tmp_.path());
  // With the working folder at tmp_, "~/bot" is a folder named "~" inside tmp_.
  bool ok = clone("~/bot");
  fs::current_path(before);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out_, "✓ Klasör oluşturuldu: ~/bot\n");
  EXPECT_TRUE(fs::exists(tmp_ / "~/bot/package.json"));
  // Nothing is created under HOME, so the tilde was not expanded.
  EXPECT_FALSE(fs::exists(home_.home() + "/bot"));
}

TEST_F(Workspace, CloneFailures) {
  home_.redirectRepo(tmp_ / "no-repository");
  EXPECT_FALSE(clone(tmp_ / "bot"));
  // rfind with position 0 is a starts-with test. Code 128 is git's exit code for a missing
  // repository.
  EXPECT_EQ(out_.rfind("✗ Klasör oluşturulamadı (kod 128)\n✖ ", 0), 0u) << out_;
  EXPECT_NE(out_.find("does not appear to be a git repository"), std::string::npos) << out_;
  const std::string kMissing =
      std::string("\n▲ Depo bulunamadı ya da erişim izni yok: ") + kRepoURL + "\n";
  // std::min keeps substr in range when the output is shorter than the expected ending.
  EXPECT_EQ(out_.substr(out_.size() - std::min(out_.size(), kMissing.size())), kMissing);

  // A server that refuses the connection: a port that was free a moment ago.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(sock);
  home_.redirectRepo("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/bot.git");
  EXPECT_FALSE(clone(tmp_ / "bot"));
  EXPECT_NE(out_.find("Failed to connect to 127.0.0.1 port"), std::string::npos) << out_;
  const std::string kUnreachable =
      "\n▲ Depo sunucusuna ulaşılamadı: ağ ve DNS ayarlarını denetleyin.\n";
  EXPECT_EQ(out_.substr(out_.size() - std::min(out_.size(), kUnreachable.size())), kUnreachable);

  // Only sh is on PATH, so git cannot be started. The code 127 and the start error are printed in
  // place of git's output.
  testenv::ToolPath path({"sh"});
  EXPECT_FALSE(clone(tmp_ / "bot"));
  EXPECT_EQ(out_, "✗ Klasör oluşturulamadı (kod 127)\n✖ No such file or directory\n");
}

TEST_F(Workspace, UnremovablePathStopsBeforeTheFetch) {
  std::string dir = tmp_ / "locked";
  install(dir, {{"inner/file", "x"}});
  // Inside an immutable folder, even root cannot remove entries, so clearing fails partway with
  // EPERM.
  if (!setImmutable(dir + "/inner", true)) GTEST_SKIP() << "no immutable flag on this file system";
  EXPECT_FALSE(clone(dir));
  // The flag is cleared right away, before any check, so the temporary folder can be removed
  // afterwards.
  setImmutable(dir + "/inner", false);
  // The system's error text is shown, and the fetch is never tried.
  EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ Operation not permitted\n");
  EXPECT_TRUE(fs::exists(dir + "/inner/file"));
}

TEST_F(Workspace, NeverRemovesHome) {
  testenv::writeFile(home_.home() + "/precious", "x");
  fs::create_directory(home_.home() + "/sub");
  const std::string kRefused =
      "✗ Dizin temizlenemedi\n✖ Ev dizini (" + home_.home() +
      ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " + home_.home() +
      "/tavlon.\n";
  // HOME as given, with a trailing slash, and through a subfolder and "..": all three are refused
  // the same way.
  for (const std::string& spelling : {home_.home(), home_.home() + "/", home_.home() + "/sub/.."}) {
    SCOPED_TRACE(spelling);
    EXPECT_FALSE(clone(spelling));
    EXPECT_EQ(out_, kRefused);
  }
  // The same folder reached through a linked parent is still HOME, and so is the one above.
  fs::create_directory_symlink(home_.tmp().path(), tmp_ / "alias");
  // HOME is reached through a linked parent and is still refused, even with Ask, before any
  // question is put.
  EXPECT_FALSE(clone(tmp_ / "alias/home", ClearPolicy::Ask));
  EXPECT_EQ(out_.rfind("✗ Dizin temizlenemedi\n✖ Ev dizini (", 0), 0u) << out_;
  const fs::path above = home_.tmp().path();
  fs::create_directory_symlink(above.parent_path(), tmp_ / "up");
  // The folder above HOME, reached through a link, gets the message for a folder containing HOME.
  EXPECT_FALSE(clone(tmp_ / ("up/" + above.filename().string()), ClearPolicy::Ask));
  EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ Ev dizinini (" + home_.home() + ") içeren " +
                      home_.tmp().path() +
                      " hiçbir zaman silinmez; kurulum için ev dizininde bir alt dizin seçin, "
                      "örneğin " +
                      home_.home() + "/tavlon.\n");
  // No attempt removed anything from HOME.
  EXPECT_EQ(testenv::readFile(home_.home() + "/precious"), "x");
}

// A tmpfs or a bind mount for one test, taken away again at the end.
class ScopedMount {
 public:
  // A 4 MiB tmpfs, or a bind of source onto target. The name "tavlon-test" serves only as the
  // tmpfs source label.
  ScopedMount(const std::string& source, const std::string& target, bool bind) : target_(target) {
    ok_ = ::mount(source.c_str(), target.c_str(), bind ? nullptr : "tmpfs", bind ? MS_BIND : 0,
                  bind ? nullptr : "size=4m") == 0;
    // errno is read at once, before any other call can change it.
    if (!ok_) error_ = std::strerror(errno);
  }
  ~ScopedMount() {
    // MNT_DETACH unmounts lazily, so this works even while something still has files open there.
    // Only a mount that succeeded is undone.
    if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // Copying is deleted so each mount is detached exactly once.
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_, error_;
  bool ok_ = false;
};

TEST_F(Workspace, AVolumeMountedAsTheFolderIsEmptiedAndStaysMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = tmp_ / "volume";
  fs::create_directory(dir);
  // The tmpfs is mounted onto the folder itself, so the folder is a mount point that cannot be
  // removed.
  ScopedMount volume("tavlon-test", dir, false);
  if (!volume.ok()) GTEST_SKIP() << "no tmpfs here: " << volume.error();
  install(dir, {{"bilgiler.yml", "a: 1\n"}, {"node_modules/x/y.js", "1"}});
  struct stat before {};
  // Device number before the clone, for comparison afterwards.
  ASSERT_EQ(::stat(dir.c_str(), &before), 0);

  ASSERT_TRUE(clone(dir)) << out_;
  EXPECT_EQ(out_, "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir +
                      "\n✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n");
  struct stat after {};
  ASSERT_EQ(::stat(dir.c_str(), &after), 0);
  // The same device shows the folder was emptied in place, not removed and made anew.
  EXPECT_EQ(after.st_dev, before.st_dev);  // still the volume
  EXPECT_TRUE(fs::exists(dir + "/package.json"));
  EXPECT_FALSE(fs::exists(dir + "/node_modules"));
}

TEST_F(Workspace, AMountInsideTheFolderStopsTheClearingBeforeAnythingGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string outside = tmp_ / "outside";
  fs::create_directory(outside);
  ASSERT_TRUE(testenv::writeFile(outside + "/keep", "x"));
  const struct {
    const char* what;
    bool bind;
  } kCases[] = {{"a tmpfs", false}, {"a bind mount of a folder outside", true}};
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp_ / ("bot" + std::to_string(n++));
    install(dir);
    // The mount point sits two levels deep in the install, so finding it needs a walk of the whole
    // tree.
    const std::string point = dir + "/data/mnt";
    fs::create_directories(point);
    ScopedMount mount(c.bind ? outside : "tavlon-test", point, c.bind);
    if (!mount.ok()) GTEST_SKIP() << "cannot mount here: " << mount.error();
    // Only a fresh tmpfs needs a file written into it. A bind mount already shows outside/keep.
    if (!c.bind) {
      ASSERT_TRUE(testenv::writeFile(point + "/keep", "x"));
    }

    EXPECT_FALSE(clone(dir));
    // The refusal names the mount point and the install that holds it, and comes before anything
    // is removed.
    EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ " + point +
                        " başka bir dosya sisteminin bağlama noktası ve " + dir +
                        " içinde; hiçbir şey silinmedi.\n");
    EXPECT_EQ(testenv::readFile(point + "/keep"), "x");
    // package.json still present shows clearing stopped before anything went, not partway.
    EXPECT_TRUE(fs::exists(dir + "/package.json"));
  }
  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
}

TEST_F(Workspace, InstallsPackagesWithNpm) {
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  bool ok = false;
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }), "✓ Bağımlılıklar kuruldu\n");
  EXPECT_TRUE(ok);
  // A lock file appears only if real npm actually ran in the folder.
  EXPECT_TRUE(fs::exists(dir + "/package-lock.json"));
}

TEST_F(Workspace, NpmFailures) {
  std::string dir = tmp_ / "bot";
  // An unfinished package.json, so npm fails with a JSON parse error and exit code 1.
  ASSERT_TRUE(home_.commitFile("package.json", "{ \"name\": \"bozuk\", \n"));
  ASSERT_TRUE(clone(dir));
  bool ok = true;
  std::string out = printed([&] { ok = installDependencies(dir); });
  EXPECT_FALSE(ok);
  // The cross line starts with npm's own error text.
  EXPECT_EQ(out.rfind("✗ Bağımlılık kurulumu başarısız (kod 1)\n✖ npm ", 0), 0u) << out;
  EXPECT_NE(out.find("EJSONPARSE"), std::string::npos) << out;

  // With only sh on PATH, npm cannot be started, giving code 127 and the start error.
  testenv::ToolPath path({"sh"});
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }),
            "✗ Bağımlılık kurulumu başarısız (kod 127)\n✖ No such file or directory\n");
}

// Writes an executable stand-in for a tool into bin.
static void standIn(const std::string& bin, const std::string& tool, const std::string& script) {
  // Same as standInScript, but the file is named after the tool inside bin, so it is found on
  // PATH.
  testenv::writeFile(bin + "/" + tool, "#!/bin/sh\n" + script + "\n");
  chmod((bin + "/" + tool).c_str(), 0755);
}

TEST(CloneRepo, SilentFailureShowsAFixedText) {
  // git does not fail without an error text; a stand-in does. Its stdout is never shown.
  testenv::TempDir tmp;
  testenv::ToolPath path({"sh"});
  // Exit 5 with text only on stdout. The fixed text is shown, not that stdout.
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
      // Only the end of a long error output: its last 30 lines.
      {"seq 1 100000 >&2; exit 5",
       "✗ Bağımlılık kurulumu başarısız (kod 5)\n✖ … (ilk 99970 satır gösterilmiyor)\n" +
           [] {
             std::string tail;
             for (int k = 99971; k <= 100000; ++k) tail += std::to_string(k) + "\n";
             return tail;
           }()},
  };
  // seq is needed by the long-output case. The npm script is rewritten before each case.
  testenv::ToolPath path({"sh", "seq"});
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
  // Runs startBot with name "tavlon" unless another name is given, and keeps its output in out_.
  bool start(const std::string& dir, const std::string& name = "tavlon") {
    bool ok = false;
    out_ = printed([&] { ok = startBot(dir, name); });
    return ok;
  }
  // Screen labels look like "pid.name"; the part after the first dot is compared, so "8.tavlon"
  // matches "tavlon" but not "tavlon2". A label without a dot is compared whole. The result is
  // empty when no label matches.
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
  // Every character that screen's stuff or the shell would take for syntax, in a path long
  // enough that the start line goes in several pieces (one stuff of it all is dropped).
  std::string dir = tmp_ / "bot's \"x\" $HOME ^A \\n `y`; & | \\101";
  // Each segment is 1 + 60 + 5 + 60 = 126 bytes ("ş" takes two), so six add 756 bytes to the
  // prefix.
  for (int i = 0; i < 6; ++i) dir += "/" + std::string(60, 'k') + "ş^$\\" + std::string(60, 'k');
  // Over 800 bytes, the start line has to be sent in several pieces.
  ASSERT_GT(startLine(dir).size(), 800u);
  ASSERT_EQ(testenv::call({"git", "clone", "-q", kRepoURL, dir}), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", "server:\n  ip: örnek\n"));
  EXPECT_TRUE(start(dir));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  // The bot's start writes a marker with its working folder and configuration; the test waits up
  // to 20 seconds for it.
  auto marker = home_.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  EXPECT_EQ(marker->config, "server:\n  ip: örnek\n");
  // Exactly one session after a start.
  EXPECT_EQ(sd_.labels().size(), 1u);
}

TEST_F(StartBot, ReplacesEverySessionOfThatNameAndNoOther) {
  const std::string dir = tmp_ / "bot";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", kRepoURL, dir}), 0);
  ASSERT_TRUE(sd_.create("tavlon"));
  // The label's leading pid is parsed by stol, which stops at the dot.
  const std::string dead = labelOf(sd_.labels(), "tavlon");
  // Killing screen leaves its socket behind, so the session is listed as dead and must be cleared
  // too.
  kill(pid_t(std::stol(dead)), SIGKILL);  // its socket stays behind: listed as dead
  ASSERT_TRUE(sd_.create("tavlon"));
  ASSERT_TRUE(sd_.create("tavlon"));
  ASSERT_TRUE(sd_.create("tavlon2"));
  const auto before = sd_.labels();
  // One dead and two live "tavlon" sessions, plus one "tavlon2".
  ASSERT_EQ(before.size(), 4u);

  EXPECT_TRUE(start(dir));
  EXPECT_EQ(out_, "✓ Bot başlatıldı (screen: tavlon)\n");
  const auto after = sd_.labels();
  // All three "tavlon" entries are gone and one new one is made, while "tavlon2" keeps its exact
  // label.
  ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
  EXPECT_EQ(labelOf(after, "tavlon2"), labelOf(before, "tavlon2"));
  const std::string fresh = labelOf(after, "tavlon");
  EXPECT_EQ(std::count(before.begin(), before.end(), fresh), 0);
  auto marker = home_.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
}

TEST_F(StartBot, SessionsThatDoNotLast) {
  {
    // The session's shell exits at once, so the check that the session exists fails.
    testenv::ScopedEnv shell("SHELL", "/bin/true");  // the session ends as soon as it starts
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Screen oturumu doğrulanamadı\n");
  }
  {
    std::string oneLine = tmp_ / "one-line-shell";
    // A shell that reads one line and exits, so the session ends when the start line arrives.
    standIn(tmp_.path(), "one-line-shell", "read line");
    testenv::ScopedEnv shell("SHELL", oneLine);  // ends on the start line
    EXPECT_FALSE(start(tmp_.path()));
    EXPECT_EQ(out_, "✗ Oturum başlatma sırasında kapandı\n");
  }
  // Neither failed start leaves a session behind.
  EXPECT_TRUE(sd_.labels().empty());
}

TEST(StartBotFailures, ScreenErrors) {
  // Failures real screen cannot be made to show come from a stand-in that logs its calls and
  // lists a session "8.tavlon" once it was asked to create one.
  const std::string lists =
      "[ \"$1\" = -ls ] && [ -e created ] && printf '\\t8.tavlon\\t(Detached)\\n'; "
      "[ \"$1\" = -dmS ] && touch created; ";
  struct {
    std::string script, printed, calls;
  } kCases[] = {
      {"", "✗ Screen oturumu oluşturulamadı\n✖ No such file or directory\n", ""},
      {"[ \"$1\" = -dmS ] && exit 1; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Bilinmeyen screen hatası\n", "-ls\n-dmS tavlon\n"},
      {"[ \"$1\" = -dmS ] && { echo '  Komut zaman aşımı  ' >&2; exit 1; }; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Komut zaman aşımı\n", "-ls\n-dmS tavlon\n"},
      // screen gives some of its reasons on standard output.
      {"[ \"$1\" = -dmS ] && { echo 'Must be connected to a terminal.'; exit 1; }; exit 0",
       "✗ Screen oturumu oluşturulamadı\n✖ Must be connected to a terminal.\n",
       "-ls\n-dmS tavlon\n"},
      {lists + "[ \"$4\" = stuff ] && { echo 'gönderilemedi' >&2; exit 1; }; exit 0",
       "✗ Başlatma komutu gönderilemedi\n✖ gönderilemedi\n",
       "-ls\n-dmS tavlon\n-ls\n-S 8.tavlon -X stuff cd '/srv/bot' && npm start\n\n"},
      {lists + "[ \"$4\" = stuff ] && { echo 'No screen session found.'; exit 1; }; exit 0",
       "✗ Başlatma komutu gönderilemedi\n✖ No screen session found.\n",
       "-ls\n-dmS tavlon\n-ls\n-S 8.tavlon -X stuff cd '/srv/bot' && npm start\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    testenv::TempDir tmp;
    testenv::ToolPath path({"sh", "touch"});
    // An empty script writes no file, so screen is missing from PATH and no calls are logged.
    if (!c.script.empty()) {
      // cd into the per-case folder puts "calls" and "created" there; each call's arguments go on
      // one line.
      standIn(path.bin(), "screen", "cd '" + tmp.path() + "'; echo \"$*\" >> calls\n" + c.script);
    }
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = startBot("/srv/bot", "tavlon"); }), c.printed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(testenv::readFile(tmp / "calls"), c.calls);
  }
}

TEST(NodeEngines, ReportsOfUnsupportedNodeVersions) {
  // As npm 9 (Debian 12) prints them, then as npm 11 does; one report repeats a package, one
  // is about npm alone.
  const std::string npm9 =
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'mineflayer@4.23.0',\n"
      "npm WARN EBADENGINE   required: { node: '>=22' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: '@azure/msal-node@2.16.2',\n"
      "npm WARN EBADENGINE   required: { node: '>=16', npm: '>=10' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'prismarine-auth@2.4.2',\n"
      "npm WARN EBADENGINE   required: { npm: '>=10' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'mineflayer@4.23.0',\n"
      "npm WARN EBADENGINE   required: { node: '>=22' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "\nadded 112 packages in 9s\n";
  const std::string npm11 =
      "npm warn EBADENGINE Unsupported engine {\n"
      "npm warn EBADENGINE   package: '@scope/x@1.0.0',\n"
      "npm warn EBADENGINE   required: { node: '>=99', npm: '>=99' },\n"
      "npm warn EBADENGINE   current: { node: 'v20.20.2', npm: '11.19.1' }\n"
      "npm warn EBADENGINE }\n";
  const auto describe = [](const std::vector<engineReport>& reports) {
    std::string out;
    // One "package required current;" entry per report, in order.
    for (const auto& r : reports) out += r.package + " " + r.required + " " + r.current + ";";
    return out;
  };
  // npm9 gives two entries: a repeated package appears once, a report that only requires npm is
  // left out, and the leading "v" is dropped from the current version. Only the node part of
  // "required" is shown.
  EXPECT_EQ(describe(unsupportedNodeEngines(npm9)),
            "mineflayer >=22 18.19.0;@azure/msal-node >=16 18.19.0;");
  // The lowercase "npm warn" of npm 11 is read the same way.
  EXPECT_EQ(describe(unsupportedNodeEngines(npm11)), "@scope/x >=99 20.20.2;");
  EXPECT_EQ(describe(unsupportedNodeEngines("npm WARN deprecated x@1: old\nadded 1 package\n")),
            "");
  // A report cut off before its end names nothing.
  EXPECT_EQ(describe(unsupportedNodeEngines(npm9.substr(0, 100))), "");
}

TEST(NodeEngines, WarnsAfterASuccessfulInstallAtMostThreePackages) {
  testenv::TempDir tmp;
  testenv::ToolPath path({"sh"});
  std::string script;
  // Five reports for packages a to e, all on stderr, with exit status 0.
  for (const char* pkg : {"a", "b", "c", "d", "e"}) {
    script += std::string(
                  "echo \"npm WARN EBADENGINE Unsupported engine {\n"
                  "npm WARN EBADENGINE   package: '") +
              pkg +
              "@1.0.0',\nnpm WARN EBADENGINE   required: { node: '>=22' },\n"
              "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
              "npm WARN EBADENGINE }\" >&2\n";
  }
  standIn(path.bin(), "npm", script + "echo 'added 5 packages in 1s'");
  bool ok = false;
  const std::string out = printed([&] { ok = installDependencies(tmp.path()); });
  EXPECT_TRUE(ok);
  // Warnings follow the success line. Three packages are named, and the rest are counted: 5 − 3 =
  // 2.
  EXPECT_EQ(out,
            "✓ Bağımlılıklar kuruldu\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: a Node.js >=22 istiyor\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: b Node.js >=22 istiyor\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: c Node.js >=22 istiyor\n"
            "▲ ve 2 paket daha\n");
}
