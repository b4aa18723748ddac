// The dependency check against a fake sudo and apt-get.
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

#include "bot/screen.h"
#include "bot/start.h"
#include "install/steps.h"
#include "settings.h"
#include "sys/text.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testenv::printed;

namespace {

const std::vector<std::string> kAllTools = {"git", "screen", "node", "npm"};

}  // namespace

// With every tool found, precheck prints only the ready line and never reaches sudo.
TEST(Precheck, AllToolsPresentRunsNothing) {
  testenv::ToolPath path({"git", "screen", "node", "npm"}, true);
  bool ok = false;
  EXPECT_EQ(printed([&] { ok = precheck(); }), "✓ Bağımlılıklar hazır\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(path.sudoCalls().empty());
}

// Texts apt-get, dpkg and sudo print on Debian 12, as the fakes replay them.
const std::string kNodeFetch =
    "E: Failed to fetch "
    "http://deb.debian.org/debian/pool/main/n/nodejs/nodejs_18.19.0+dfsg-6~deb12u2_amd64.deb  ";
const std::string kUnableToFetch =
    "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?\n";
// apt-get's stdout before it lists the packages with unmet dependencies; cases append that list.
const std::string kUnmet =
    "Reading package lists...\nBuilding dependency tree...\nSome packages could not be "
    "installed. This may mean that you have\nrequested an impossible situation or if you are "
    "using the unstable\ndistribution that some required packages have not yet been created\nor "
    "been moved out of Incoming.\nThe following information may help to resolve the "
    "situation:\n\nThe following packages have unmet dependencies:\n";
// The hint names the apt package nodejs, while the notice names the tool node.
const std::string kHintNode = "▲ Lütfen elle yükleyin:  sudo apt-get install -y nodejs\n";
const std::string kNoticeNode = "! Eksik bağımlılık tespit edildi: node — yükleme başlatılıyor\n";
// Printed for failures whose text tells of a name that cannot be resolved, a connection that timed
// out or a network that cannot be reached.
const std::string kNetworkWarning =
    "▲ Paket sunucusuna ulaşılamadı: sunucunun ağ ve DNS ayarlarını denetleyin.\n";

// The arguments apt-get gets for an install, after "-n apt-get" when sudo runs it.
static std::vector<std::string> installArgs(const std::string& pkg, bool viaSudo = true) {
  // DPkg::Lock::Timeout makes apt wait up to 300 seconds for the dpkg lock instead of failing at
  // once, and the two force options keep existing configuration files without a prompt.
  std::vector<std::string> args = {
      "-o", "DPkg::Lock::Timeout=300",         "-o",      "Dpkg::Options::=--force-confdef",
      "-o", "Dpkg::Options::=--force-confold", "install", "-y",
      pkg};
  // Under sudo, -n and the program name come first, since the recorded program is sudo itself.
  if (viaSudo) args.insert(args.begin(), {"-n", "apt-get"});
  return args;
}

// Every call of precheck's fakes runs with both variables that keep apt's questions away.
static void expectQuietEnvironment(const std::vector<testenv::SudoCall>& calls) {
  // Checked on every call, whatever its answer.
  for (const auto& call : calls) {
    EXPECT_EQ(call.frontend, "noninteractive");
    EXPECT_EQ(call.needrestart, "a");
  }
}

// Each case gives the one apt-get answer for node, the only missing tool. On failure precheck
// prints the failure line, the trimmed stderr after a cross, at most one cause warning picked from
// the text, and then the manual hint. On success, stderr warnings are not shown. Both sudo forms
// lead to the password warning, and both lock lines lead to a single lock warning. A lock text
// only on stdout, behind a nonblank stderr, gets none. Blank outputs print an empty message, and a
// message with no final newline gets one.
TEST(Precheck, InstallsEachMissingToolAndExplainsFailures) {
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Other values are set first, so the quiet-environment check shows precheck overrides what it
    // inherits instead of passing it on.
    testenv::ScopedEnv frontend("DEBIAN_FRONTEND", "dialog");
    testenv::ScopedEnv needrestart("NEEDRESTART_MODE", "i");
    testenv::ToolPath path({"git", "screen", "npm"}, true);
    // The one install call receives this exit code and these outputs.
    path.answer(c.exitCode, c.out, c.err);
    const bool want = c.exitCode == 0;
    // ok starts opposite to the expected value, so the check below fails unless precheck assigned
    // it.
    bool ok = !want;
    EXPECT_EQ(printed([&] { ok = precheck(); }),
              kNoticeNode +
                  (want ? "✓ node yüklendi\n" : "✗ node yüklenemedi\n" + c.printed + kHintNode));
    EXPECT_EQ(ok, want);
    auto calls = path.sudoCalls();
    // One call only: none of these failures leads to a list update and a retry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "sudo");
    EXPECT_EQ(calls[0].args, installArgs("nodejs"));
    expectQuietEnvironment(calls);
  }
}

// Three failures read as stale package lists: an unknown package, no installation candidate, and a
// 404 for the file. The first such failure runs apt-get update once and retries that tool. A later
// stale failure in the same check gets neither another update nor a retry.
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
    testenv::ToolPath path({"screen", "npm"}, true);
    // The trailing 1 limits git's failure to its first install, so the retry after the update
    // succeeds.
    path.answer(100, "", "E: Unable to locate package git\n", 0, "git", 1);
    // With no index, every nodejs install gets this answer.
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
    // Install git, update, install git again, install nodejs: four calls, the last one not
    // retried.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args, installArgs("git"));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-n", "apt-get", "update"}));
    EXPECT_EQ(calls[2].args, installArgs("git"));
    EXPECT_EQ(calls[3].args, installArgs("nodejs"));
    expectQuietEnvironment(calls);
  }
}

// A failed update prints its own failure with its stderr and the network warning, then node's
// first failure, and node is not retried: two calls. An update that exits 0 counts as done even
// with W: lines, so node is tried again, making three calls. The network warning, drawn from the
// update's warnings, then comes after node's failure and before the hint.
TEST(Precheck, AnUpdateThatFailsOrReachesNoMirrorSaysSo) {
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
    // Answers keyed by nodejs and by update let the install and the update reply differently.
    path.answer(100, "", "E: Unable to locate package nodejs\n", 0, "nodejs");
    path.answer(c.exitCode, "Reading package lists...\n", c.err, 0, "update");
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = precheck(); }), kNoticeNode + c.printed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(path.sudoCalls().size(), c.calls);
  }
}

// As root with no sudo, precheck runs apt-get itself: the recorded program is apt-get, its
// arguments lack -n apt-get, and the hint drops sudo. The first nodejs install fails as stale, the
// update gets no set answer and succeeds, and the second install's dpkg error is what is printed.
TEST(Precheck, RootWithoutSudoRunsAptGetItself) {
  // Only a root run takes the path without sudo.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // DEBIAN_FRONTEND is removed, so the quiet environment checked below comes from precheck alone.
  testenv::ScopedEnv frontend("DEBIAN_FRONTEND", std::nullopt);
  testenv::ToolPath path({"git", "screen", "npm"}, false, /*withAptGet=*/true);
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
  // Every call, the update included, starts apt-get directly.
  for (const auto& call : calls) EXPECT_EQ(call.program, "apt-get");
  EXPECT_EQ(calls[0].args, installArgs("nodejs", false));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"update"}));
  EXPECT_EQ(calls[2].args, installArgs("nodejs", false));
  expectQuietEnvironment(calls);
}

// git fails with a text that is not a stale-list case, so no update runs, and screen is still
// installed after it. ok is false because one tool failed. Missing tools are installed in the
// order git, then screen.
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

// With nothing on PATH, not even sudo or apt-get, a root precheck tries apt-get directly and it
// cannot start. The start error text is printed as the failure message, with no cause warning and
// a hint without sudo, and the npm failure follows.
TEST(Precheck, AllMissingAndNothingToInstallWith) {
  if (geteuid() != 0) GTEST_SKIP() << "as root, apt-get is what cannot be started";
  testenv::ToolPath path({});
  bool ok = true;
  std::string out = printed([&] { ok = precheck(); });
  EXPECT_FALSE(ok);
  // Only the first line, up to and including its newline, is compared whole; the notice lists all
  // four tools in the order git, screen, node, npm.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "! Eksik bağımlılık tespit edildi: git, screen, node, npm — yükleme başlatılıyor\n");
  // The runner's start error is what the operator reads; no warning guesses at a cause.
  EXPECT_NE(out.find("✗ node yüklenemedi\n✖ No such file or directory\n▲ Lütfen elle yükleyin:  "
                     "apt-get install -y nodejs\n✗ npm"),
            std::string::npos)
      << out;
}
