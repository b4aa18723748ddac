// Clearing the install folder and fetching the bot into it, against real git and npm.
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

// Sets or clears the immutable flag, which stops even root from changing a folder's entries.
bool setImmutable(const std::string& path, bool on) {
  // Opening with O_DIRECTORY accepts only a folder, so a plain file or a missing path returns
  // false before any ioctl runs.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the immutable bit changes. If this read fails,
  // ok stays false and the && on the next step skips the write.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  // The descriptor is closed on every path once open has succeeded, whether the ioctls worked or
  // not.
  close(fd);
  return ok;
}

// Writes an executable stand-in for a tool into bin.
void standIn(const std::string& bin, const std::string& tool, const std::string& script) {
  testenv::writeScript(bin + "/" + tool, script);
}

}  // namespace

// Trailing slashes, doubled slashes, "." and ".." are folded lexically before "tavlon" is
// appended. For example, "/home//op/./x/.." becomes "/home/op" and then "/home/op/tavlon". An
// empty home falls back to /root.
TEST(InstallDir, HomeJoinedWithTavlon) {
  EXPECT_EQ(installDirFor("/home/op"), "/home/op/tavlon");
  EXPECT_EQ(installDirFor("/home/op/"), "/home/op/tavlon");
  EXPECT_EQ(installDirFor("/home//op/./x/.."), "/home/op/tavlon");
  EXPECT_EQ(installDirFor(""), "/root/tavlon");
  EXPECT_EQ(installDirFor("/"), "/tavlon");
}

// A relative path is resolved against cwd before it is judged. Root, HOME, any folder that holds
// HOME and any top-level folder are refused. For example, "../.." from /home/op/bot gives /home,
// which holds HOME, but ".." from /home/op/bot/x gives /home/op/bot, which is allowed.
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " from " + c.cwd);
    // HOME is passed with a trailing slash, so the comparison must fold that spelling as well as
    // the path's.
    EXPECT_EQ(removalRefusal(c.path, "/home/op/", c.cwd).has_value(), c.refused);
  }
  // Each message names the folded path, so "//" is shown as "/" and "/srv//" as "/srv". The
  // suggested folder is that path plus /tavlon.
  EXPECT_EQ(removalRefusal("//", "/home/op", "/").value_or(""),
            "Kök dizin (/) hiçbir zaman silinmez; kurulum için boş ya da yeni bir dizin seçin.");
  EXPECT_EQ(removalRefusal("/home/op/.", "/home/op", "/").value_or(""),
            "Ev dizini (/home/op) hiçbir zaman silinmez; kurulum için içinde bir alt dizin "
            "seçin, örneğin /home/op/tavlon.");
  EXPECT_EQ(removalRefusal("/home", "/home/op/", "/").value_or(""),
            "Ev dizinini (/home/op) içeren /home hiçbir zaman silinmez; kurulum için ev "
            "dizininde bir alt dizin seçin, örneğin /home/op/tavlon.");
  EXPECT_EQ(removalRefusal("/srv//", "/home/op", "/").value_or(""),
            "Üst düzey dizin (/srv) hiçbir zaman silinmez; kurulum için içinde bir alt dizin "
            "seçin, örneğin /srv/tavlon.");
}

// Each test gets its own BotHome and TempDir. out_ is overwritten by every clone call, so a test
// must read it before the next one.
class Workspace : public testing::Test {
 protected:
  // Questions cannot be answered here: what would ask is refused instead, as unattended.
  bool clone(const std::string& dir, ClearPolicy policy = ClearPolicy::Refuse) {
    bool ok = false;
    // Everything cloneRepo prints is captured into out_ instead of reaching the terminal. The
    // default Refuse policy means any case that would need a question fails instead.
    out_ = printed([&] { ok = cloneRepo(dir, policy); });
    return ok;
  }
  // An earlier install of the bot at dir, with extra files put in it.
  void install(const std::string& dir,
               std::initializer_list<std::pair<std::string, std::string>> files = {}) {
    // A real depth-1 git clone of kRepoURL makes dir look exactly like an earlier install before
    // the extra files are added.
    ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
    for (const auto& [name, content] : files) {
      // Parent folders are created first, so nested names such as node_modules/deep/a.js can be
      // written.
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      ASSERT_TRUE(testenv::writeFile(dir + "/" + name, content));
    }
  }
  // The line that says where the clearing copied bilgiler.yml outside the tree, as out holds
  // it; "" when it holds none.
  static std::string copyLine(const std::string& out) {
    const std::string head = "✓ Önceki bilgiler.yml kopyalandı: ";
    const auto at = out.find(head);
    // When no newline follows the head, find returns npos. npos + 1 wraps to 0, so the count
    // becomes huge and substr takes the rest of the string.
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
  }
  // The trailing slash lets the prefix check on the copy's path match only names directly inside
  // this folder.
  std::string copiesFolder() const { return home_.home() + "/.local/state/tavlon/"; }
  testenv::BotHome home_;
  testenv::TempDir tmp_;
  std::string out_;
};

TEST_F(Workspace, ClonesIntoAnEmptyPath) {
  // A second commit is added to the bot's repository. A rev-list count of 1 then shows the clone
  // took only the newest commit, and CHANGES shows it is that commit's content.
  ASSERT_TRUE(home_.commitFile("CHANGES", "ikinci sürüm\n"));
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  EXPECT_EQ(out_, "✓ Klasör oluşturuldu: " + dir + "\n");
  EXPECT_EQ(testenv::readFile(dir + "/CHANGES"), "ikinci sürüm\n");
  EXPECT_TRUE(fs::exists(dir + "/bilgiler.example.yml"));
  EXPECT_EQ(testenv::callOutput({"git", "-C", dir, "rev-list", "--count", "HEAD"}), "1\n");
}

TEST_F(Workspace, ClearsAnEarlierInstallAndKeepsItsConfiguration) {
  std::string outside = tmp_ / "outside";
  fs::create_directory(outside);
  testenv::writeFile(outside + "/keep", "x");
  std::string dir = tmp_ / "old";
  install(dir, {{"node_modules/deep/a.js", "1"}, {"bilgiler.yml", "password: gizli\n"}});
  ::chmod((dir + "/bilgiler.yml").c_str(), 0644);
  // A link inside the tree points to a folder outside it. Clearing must remove the link itself,
  // not the files it leads to; the check on outside/keep at the end shows which happened.
  fs::create_directory_symlink(outside, dir + "/node_modules/link");
  ASSERT_TRUE(clone(dir));
  const std::string copied = copyLine(out_);
  // The expected order is: the copy outside the tree, then the clearing, then the fetch, then
  // putting the configuration back as bilgiler.yml.bak.
  EXPECT_EQ(out_, copied + "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir +
                      "\n✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n");
  // The copy outside the tree, written before anything was removed.
  const std::string copy =
      copied.substr(copied.find(": ") + 2, copied.size() - 1 - copied.find(": ") - 2);
  // The copy's full name is not predictable, so it is cut from the printed line. Only its folder
  // and the "bilgiler-" prefix are checked.
  EXPECT_EQ(copy.rfind(copiesFolder() + "bilgiler-", 0), 0u) << copy;
  EXPECT_EQ(testenv::readFile(copy), "password: gizli\n");
  struct stat copyStat {};
  ASSERT_EQ(stat(copy.c_str(), &copyStat), 0);
  // The copy has mode 0600 even though the source was set to 0644 just before the clone.
  EXPECT_EQ(copyStat.st_mode & 0777, 0600u);
  // bilgiler.yml is not left in the fresh tree; its content comes back only as bilgiler.yml.bak,
  // again with mode 0600.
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
  // This time there is no bilgiler.yml, only the .bak from the last run, and its content must
  // survive a second clearing.
  EXPECT_EQ(testenv::readFile(dir + "/bilgiler.yml.bak"), "password: gizli\n");
  // A fetch that fails still leaves the copy in the emptied folder.
  home_.redirectRepo(tmp_ / "no-repository");
  EXPECT_FALSE(clone(dir));
  EXPECT_NE(out_.find("✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n"),
            std::string::npos)
      << out_;
  // After the failed fetch, the folder holds exactly one entry, the .bak.
  EXPECT_EQ(testenv::entries(dir), std::vector<std::string>{"bilgiler.yml.bak"});
}

TEST_F(Workspace, AnEmptyFolderIsUsedWithoutAQuestion) {
  std::string dir = tmp_ / "empty";
  fs::create_directory(dir);
  ASSERT_TRUE(clone(dir));
  // An existing empty folder counts as clearable even under Refuse. No copy line is printed
  // because there is no bilgiler.yml to save.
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
         // This is a git work tree, but its origin is some other URL, so it is not treated as an
         // install of the bot.
         testenv::call({"git", "init", "-q", p});
         testenv::call({"git", "-C", p, "remote", "add", "origin", "https://example.org/x.git"});
       }},
      // The origin's config must be the folder's own, not that of a work tree around it.
      {"a folder inside an install",
       [&](auto& p) {
         install(p + ".outer");
         fs::create_directories(p + ".outer/sub/x");
         // p itself is a link to a folder inside the install. Looked up from p, git's config is
         // the outer install's, so it would pass for the bot if that config were used.
         fs::create_directory_symlink(p + ".outer/sub", p);
       }},
  };
  // n gives each case its own path, thing0 to thing5, so one case's leftovers cannot affect the
  // next.
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp_ / ("thing" + std::to_string(n++));
    c.make(path);
    // find prints every path under path together with its type (f, d, l). Any removed entry, or a
    // link turned into something else, changes the listing.
    const auto before = testenv::callOutput({"find", path, "-printf", "%p %y\n"});
    EXPECT_FALSE(clone(path));
    EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ " + path +
                        " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir "
                        "şey silinmedi.\n");
    EXPECT_EQ(testenv::callOutput({"find", path, "-printf", "%p %y\n"}), before);
  }
  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
}

// "--template=<hooks>" is a relative folder name that starts with dashes. If git read it as its
// --template option, the post-checkout hook would run and create hook-ran.
TEST_F(Workspace, RelativePathsCountFromTheCurrentFolder) {
  // A path that git would take for one of its options: a hook folder for the clone.
  const std::string hooks = tmp_ / "hooks-template";
  fs::create_directories(hooks + "/hooks");
  testenv::writeScript(hooks + "/hooks/post-checkout", "touch '" + (tmp_ / "hook-ran") + "'");
  const std::string current = tmp_ / "cwd";
  install(current, {{"bilgiler.yml", "a: 1\n"}});
  // Every result is stored and the working folder is restored before any check runs, so a failed
  // ASSERT cannot return while the process is still inside current.
  const std::string before = fs::current_path();
  fs::current_path(current);
  const bool optionLike = clone("--template=" + hooks);
  const std::string optionOut = out_;
  const bool cloned = fs::exists(current + "/--template=" + hooks + "/package.json");
  // "." resolves to current, which is an install. Its contents are emptied and refetched, but the
  // folder itself stays, so the process is still inside it afterwards.
  const bool here = clone(".");  // an install here: emptied in place, the folder stays
  const std::string hereOut = out_;
  const bool stillHere = fs::exists("package.json");
  fs::create_directory("sub");
  fs::current_path("sub");
  // From sub, ".." resolves to current, which holds the working folder, so it is refused before
  // anything is removed.
  const bool parent = clone("..");  // the install that holds the current folder
  const std::string parentOut = out_;
  fs::current_path(before);

  EXPECT_TRUE(optionLike) << optionOut;
  EXPECT_TRUE(cloned);
  EXPECT_FALSE(fs::exists(tmp_ / "hook-ran"));
  EXPECT_TRUE(here) << hereOut;
  // The creation line echoes the path as given ("."), while the .bak line names the absolute
  // folder.
  EXPECT_EQ(hereOut, copyLine(hereOut) +
                         "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: .\n✓ Önceki bilgiler.yml "
                         "saklandı: " +
                         current + "/bilgiler.yml.bak\n");
  EXPECT_TRUE(stillHere);
  EXPECT_FALSE(parent);
  // The refusal names both the working folder and the folder that contains it.
  EXPECT_EQ(parentOut, "✗ Dizin temizlenemedi\n✖ Çalışma dizini (" + current + "/sub) " + current +
                           " içinde; onu silmemek için başka bir dizinden çalıştırın. Hiçbir "
                           "şey silinmedi.\n");
  EXPECT_TRUE(fs::exists(current + "/package.json"));
}

// The operator's own link above the folder is followed once and the real path named; a link
// in a folder that others may write to is not followed, and nothing goes.
TEST_F(Workspace, LinksAboveTheFolderAreFollowedOnlyWhenNobodyElseCanHavePutThem) {
  // tmp_/home is a link to data in a folder only the test user can write to. The real path is
  // announced first, the files land under data/bot, and the creation line still uses the given
  // spelling.
  const std::string real = tmp_ / "data";
  fs::create_directories(real);
  fs::create_directory_symlink(real, tmp_ / "home");
  ASSERT_TRUE(clone(tmp_ / "home/bot"));
  EXPECT_EQ(out_, "● Kurulum dizininin gerçek yolu: " + real +
                      "/bot\n✓ Klasör oluşturuldu: " + tmp_ / "home/bot" + "\n");
  EXPECT_TRUE(fs::exists(real + "/bot/package.json"));

  const std::string shared = tmp_ / "shared";
  fs::create_directory(shared);
  // Mode 0777 without the sticky bit lets any user replace entries in shared, so the link inside
  // it is refused rather than followed.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::create_directory_symlink(real, shared + "/link");
  EXPECT_FALSE(clone(shared + "/link/bot"));
  EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ " + shared +
                      "/link: başka kullanıcıların da yazabildiği bir dizindeki sembolik bağlantı "
                      "izlenmez; hiçbir şey silinmedi.\n");
  // package.json under real/bot comes from the first clone and shows the refused attempt removed
  // nothing there.
  EXPECT_TRUE(fs::exists(real + "/bot/package.json"));
}

TEST_F(Workspace, TildeIsAFolderName) {
  std::string before = fs::current_path();
  fs::current_path(tmp_.path());
  // "~/bot" is taken as a relative path from tmp_. Nothing expands the tilde to HOME, so
  // tmp_/~/bot is created and HOME/bot is not.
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
  // A missing repository makes git exit with 128. git's own error text follows the ✖, and a hint
  // naming kRepoURL comes last.
  EXPECT_EQ(out_.rfind("✗ Klasör oluşturulamadı (kod 128)\n✖ ", 0), 0u) << out_;
  EXPECT_NE(out_.find("does not appear to be a git repository"), std::string::npos) << out_;
  const std::string kMissing =
      std::string("\n▲ Depo bulunamadı ya da erişim izni yok: ") + kRepoURL + "\n";
  // std::min keeps the substr start in range when out_ is shorter than the expected hint, so the
  // check fails instead of throwing.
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
  // A refused connection gives a different final hint than a missing repository: the network and
  // DNS one.
  EXPECT_EQ(out_.substr(out_.size() - std::min(out_.size(), kUnreachable.size())), kUnreachable);

  // With the tool path limited to sh, git is expected not to be found. That gives code 127 and the
  // errno text, with no hint line.
  testenv::ToolPath path({"sh"});
  EXPECT_FALSE(clone(tmp_ / "bot"));
  EXPECT_EQ(out_, "✗ Klasör oluşturulamadı (kod 127)\n✖ No such file or directory\n");
}

// A clearing that fails halfway names what it could not remove, and the accounts it may
// already have removed are in the copy outside the tree.
TEST_F(Workspace, UnremovablePathStopsBeforeTheFetch) {
  std::string dir = tmp_ / "locked";
  install(dir, {{"inner/file", "x"}, {"bilgiler.yml", "password: eski\n"}});
  // With the immutable flag on inner, the file inside it cannot be unlinked. The clearing
  // therefore stops partway, after the copy was written. Where the file system has no such flag,
  // the test is skipped.
  if (!setImmutable(dir + "/inner", true)) GTEST_SKIP() << "no immutable flag on this file system";
  EXPECT_FALSE(clone(dir));
  // The flag is cleared straight after the clone, before any check can return, so the temporary
  // folder can still be removed.
  setImmutable(dir + "/inner", false);
  const std::string copied = copyLine(out_);
  // An ASSERT here keeps the substr below from running on an empty line.
  ASSERT_FALSE(copied.empty()) << out_;
  const std::string copy =
      copied.substr(copied.find(": ") + 2, copied.size() - 1 - copied.find(": ") - 2);
  EXPECT_EQ(out_, copied + "✗ Dizin temizlenemedi\n✖ " + dir +
                      "/inner/file silinemedi: Operation not permitted\n● Önceki bilgiler.yml "
                      "şurada duruyor: " +
                      copy + "\n");
  EXPECT_TRUE(fs::exists(dir + "/inner/file"));
  EXPECT_EQ(testenv::readFile(copy), "password: eski\n");
}

TEST_F(Workspace, NeverRemovesHome) {
  testenv::writeFile(home_.home() + "/precious", "x");
  fs::create_directory(home_.home() + "/sub");
  const std::string kRefused =
      "✗ Dizin temizlenemedi\n✖ Ev dizini (" + home_.home() +
      ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " + home_.home() +
      "/tavlon.\n";
  // Three spellings of the same HOME all get the same refusal, and nothing in HOME is touched.
  for (const std::string& spelling : {home_.home(), home_.home() + "/", home_.home() + "/sub/.."}) {
    SCOPED_TRACE(spelling);
    EXPECT_FALSE(clone(spelling));
    EXPECT_EQ(out_, kRefused);
  }
  // The same folder reached through a linked parent is still HOME, and so is the one above;
  // the real path is named first.
  fs::create_directory_symlink(home_.tmp().path(), tmp_ / "alias");
  // alias/home reaches HOME through a linked parent. Even under Ask, the refusal comes without a
  // question, and the real path is printed first.
  EXPECT_FALSE(clone(tmp_ / "alias/home", ClearPolicy::Ask));
  EXPECT_EQ(out_.rfind("● Kurulum dizininin gerçek yolu: " + home_.home() +
                           "\n✗ Dizin temizlenemedi\n✖ Ev dizini (",
                       0),
            0u)
      << out_;
  const fs::path above = home_.tmp().path();
  fs::create_directory_symlink(above.parent_path(), tmp_ / "up");
  // up/<name> is the folder that holds HOME, reached through a link. It gets the "contains HOME"
  // refusal under its real path.
  EXPECT_FALSE(clone(tmp_ / ("up/" + above.filename().string()), ClearPolicy::Ask));
  EXPECT_EQ(out_, "● Kurulum dizininin gerçek yolu: " + home_.tmp().path() +
                      "\n✗ Dizin temizlenemedi\n✖ Ev dizinini (" + home_.home() + ") içeren " +
                      home_.tmp().path() +
                      " hiçbir zaman silinmez; kurulum için ev dizininde bir alt dizin seçin, "
                      "örneğin " +
                      home_.home() + "/tavlon.\n");
  EXPECT_EQ(testenv::readFile(home_.home() + "/precious"), "x");
}

// A tmpfs or a bind mount for one test, taken away again at the end.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, const std::string& target, bool bind) : target_(target) {
    // For tmpfs, the source is only a label and size=4m caps the volume. For a bind mount, no file
    // system type or options are passed.
    ok_ = ::mount(source.c_str(), target.c_str(), bind ? nullptr : "tmpfs", bind ? MS_BIND : 0,
                  bind ? nullptr : "size=4m") == 0;
    // errno is read at once so the reason survives until the test reports it when it skips.
    if (!ok_) error_ = std::strerror(errno);
  }
  ~ScopedMount() {
    // MNT_DETACH detaches even while the mount is still in use. Only a mount that succeeded is
    // undone.
    if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // Copying is disabled so each mount is undone exactly once.
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_, error_;
  bool ok_ = false;
};

// Here dir is itself a mount point, so it cannot be removed and recreated. The clearing must empty
// its contents in place. The unchanged st_dev shows the folder is still the tmpfs afterwards.
TEST_F(Workspace, AVolumeMountedAsTheFolderIsEmptiedAndStaysMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = tmp_ / "volume";
  fs::create_directory(dir);
  ScopedMount volume("tavlon-test", dir, false);
  if (!volume.ok()) GTEST_SKIP() << "no tmpfs here: " << volume.error();
  install(dir, {{"bilgiler.yml", "a: 1\n"}, {"node_modules/x/y.js", "1"}});
  struct stat before {};
  ASSERT_EQ(::stat(dir.c_str(), &before), 0);

  ASSERT_TRUE(clone(dir)) << out_;
  EXPECT_EQ(out_, copyLine(out_) + "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir +
                      "\n✓ Önceki bilgiler.yml saklandı: " + dir + "/bilgiler.yml.bak\n");
  struct stat after {};
  ASSERT_EQ(::stat(dir.c_str(), &after), 0);
  EXPECT_EQ(after.st_dev, before.st_dev);  // still the volume
  EXPECT_TRUE(fs::exists(dir + "/package.json"));
  EXPECT_FALSE(fs::exists(dir + "/node_modules"));
}

// In both cases a mount point sits inside the install, and the clearing must refuse before
// removing anything, including package.json.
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
    const std::string point = dir + "/data/mnt";
    fs::create_directories(point);
    ScopedMount mount(c.bind ? outside : "tavlon-test", point, c.bind);
    // GTEST_SKIP inside the loop ends the whole test, not just this case.
    if (!mount.ok()) GTEST_SKIP() << "cannot mount here: " << mount.error();
    // Only the tmpfs needs its own keep file. The bind mount already shows outside/keep.
    if (!c.bind) {
      ASSERT_TRUE(testenv::writeFile(point + "/keep", "x"));
    }

    EXPECT_FALSE(clone(dir));
    EXPECT_EQ(out_, "✗ Dizin temizlenemedi\n✖ " + point +
                        " başka bir dosya sisteminin bağlama noktası ve " + dir +
                        " içinde; hiçbir şey silinmedi.\n");
    EXPECT_EQ(testenv::readFile(point + "/keep"), "x");
    EXPECT_TRUE(fs::exists(dir + "/package.json"));
  }
  EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
}

TEST_F(Workspace, InstallsPackagesWithNpm) {
  std::string dir = tmp_ / "bot";
  ASSERT_TRUE(clone(dir));
  bool ok = false;
  // npm install runs for real in the fresh clone, and the package-lock.json it writes shows npm
  // ran there.
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }), "✓ Bağımlılıklar kuruldu\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(dir + "/package-lock.json"));
}

TEST_F(Workspace, NpmFailures) {
  std::string dir = tmp_ / "bot";
  // A package.json that is not valid JSON makes npm exit with 1 and report EJSONPARSE after the ✖.
  ASSERT_TRUE(home_.commitFile("package.json", "{ \"name\": \"bozuk\", \n"));
  ASSERT_TRUE(clone(dir));
  bool ok = true;
  std::string out = printed([&] { ok = installDependencies(dir); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.rfind("✗ Bağımlılık kurulumu başarısız (kod 1)\n✖ npm ", 0), 0u) << out;
  EXPECT_NE(out.find("EJSONPARSE"), std::string::npos) << out;

  // With the tool path limited to sh, npm is expected not to be found, giving code 127 and the
  // errno text.
  testenv::ToolPath path({"sh"});
  EXPECT_EQ(printed([&] { ok = installDependencies(dir); }),
            "✗ Bağımlılık kurulumu başarısız (kod 127)\n✖ No such file or directory\n");
}

// Writes an executable stand-in for a tool into bin.

TEST(CloneRepo, SilentFailureShowsAFixedText) {
  // git does not fail without an error text; a stand-in does. Its stdout is never shown.
  testenv::TempDir tmp;
  testenv::ToolPath path({"sh"});
  // The script prints only to stdout and exits with 5, so there is no error text on stderr to
  // show.
  standIn(path.bin(), "git", "echo 'not shown'; exit 5");
  bool ok = true;
  // With empty stderr, the code is still reported (5), and the fixed unknown-error text takes the
  // place of an error message.
  EXPECT_EQ(printed([&] { ok = cloneRepo(tmp / "bot"); }),
            "✗ Klasör oluşturulamadı (kod 5)\n✖ Bilinmeyen hata\n");
  EXPECT_FALSE(ok);
}
