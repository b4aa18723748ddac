// The update command against the local fixture repository: a new commit taken with what is the
// operator's, a new version that cannot start undone, --check, and an update that waits for
// another run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bot/lock.h"
#include "pty.h"
#include "settings.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "testenv.h"

namespace {

using namespace std::chrono_literals;

struct Ran {
  std::int64_t code = -1;
  std::string out, err;
};

Ran tavlon(std::vector<std::string> args) {
  args.insert(args.begin(), TAVLON_BIN);
  const runResult r = run(args, {}, {}, std::chrono::seconds(240));
  return {r.exitCode, r.stdout, r.stderr};
}

std::string headOf(const std::string& repo) {
  return platform::trim(testenv::callOutput({"git", "-C", repo, "rev-parse", "HEAD"}));
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

const std::string kConfig =
    // A name that the tests' name server sends to their game server, which takes the account.
    "server:\n  ip: play.example.net\n  port: 25565\n  version: \"1.21.8\"\n"
    "settings:\n  reconnect: true\n  delay: 5000\n"
    "bots:\n  - username: hesap_1\n    password: gizli\n    game:\n      mode: vadi\n";

/// An install as the wizard leaves it: a shallow clone of the bot's address (sent to the
/// fixture), bilgiler.yml of mode 0600, and the bot running in screen.
struct Installed {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  std::string dir = bot.home() + "/tavlon";
  std::string first;  // the commit installed

  void install() {
    ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
    ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", kConfig));
    ASSERT_EQ(chmod((dir + "/bilgiler.yml").c_str(), 0600), 0);
    first = headOf(dir);
    const Ran r = tavlon({"start"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(bot.waitMarker(20s).has_value());
  }
  /// The folders beside the install other than those it started with.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : testenv::entries(bot.home())) {
      if (e.rfind(".tavlon.", 0) == 0) out.push_back(e);
    }
    return out;
  }
};

}  // namespace

TEST(Update, CheckThenTakeTheNewCommitKeepingWhatIsTheOperators) {
  Installed in;
  ASSERT_NO_FATAL_FAILURE(in.install());
  ASSERT_TRUE(testenv::writeFile(in.dir + "/notlar.txt", "benim\n"));
  ASSERT_TRUE(testenv::writeFile(in.dir + "/.git/info/exclude", "yerel.log\n"));
  ASSERT_TRUE(testenv::writeFile(in.dir + "/yerel.log", "yok sayılır\n"));
  ASSERT_TRUE(testenv::writeFile(in.dir + "/index.js",
                                 testenv::readFile(in.dir + "/index.js") + "// elle\n"));
  const std::string shortFirst = in.first.substr(0, 7);

  Ran r = tavlon({"update", "--check"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ Bot güncel (" + shortFirst + ")\n");
  r = tavlon({"update"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ Bot güncel (" + shortFirst + ")\n");

  const std::string tmpl = testenv::readFile(in.bot.repo() + "/bilgiler.example.yml");
  ASSERT_TRUE(in.bot.commitFile("yeni.txt", "yeni\n"));
  ASSERT_TRUE(in.bot.commitFile("bilgiler.example.yml", tmpl + "\nweb:\n  port: 8080\n"));
  const std::string last = headOf(in.bot.repo());
  const std::string middle =
      platform::trim(testenv::callOutput({"git", "-C", in.bot.repo(), "rev-parse", "HEAD~1"}));

  r = tavlon({"update", "--check"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "● Yeni sürüm var: " + shortFirst + " → " + last.substr(0, 7) + "\n");
  EXPECT_EQ(headOf(in.dir), in.first);
  EXPECT_TRUE(in.leftovers().empty());

  const std::string before = testenv::readFile(in.bot.marker());
  // The folder keeps the mode the operator gave it.
  ASSERT_EQ(chmod(in.dir.c_str(), 0750), 0);
  r = tavlon({"update"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(modeOf(in.dir), 0750u);
  const std::string label =
      r.out.substr(r.out.find("✓ '") + 5, r.out.find("' kapatıldı") - r.out.find("✓ '") - 5);
  EXPECT_EQ(r.out, "✓ Yeni sürüm indirildi: " + shortFirst + " → " + last.substr(0, 7) +
                       "\n"
                       "│ " +
                       last.substr(0, 7) +
                       " Change bilgiler.example.yml\n"
                       "│ " +
                       middle.substr(0, 7) +
                       " Change yeni.txt\n"
                       "✓ Taşınan dosyalar: bilgiler.yml, notlar.txt\n"
                       "▲ Yerel olarak değiştirilmiş dosyalar yeni sürümdeki halleriyle değişecek "
                       "(eski halleri silinir): index.js\n"
                       "● Şablonda yeni ayarlar var: web\n"
                       "✓ Bağımlılıklar kuruldu\n"
                       "✓ '" +
                       label +
                       "' kapatıldı\n"
                       "✓ Yeni sürüm yerine kondu: " +
                       in.dir +
                       "\n"
                       "✓ Bot başlatıldı (screen: tavlon)\n"
                       "✓ 1/1 hesap sunucuya bağlandı\n"
                       "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n"
                       "✔ Bot güncellendi: " +
                       shortFirst + " → " + last.substr(0, 7) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(headOf(in.dir), last);
  EXPECT_EQ(testenv::readFile(in.dir + "/bilgiler.yml"), kConfig);
  EXPECT_EQ(modeOf(in.dir + "/bilgiler.yml"), 0600u);
  EXPECT_EQ(testenv::readFile(in.dir + "/notlar.txt"), "benim\n");
  EXPECT_EQ(testenv::readFile(in.dir + "/yeni.txt"), "yeni\n");
  EXPECT_EQ(testenv::readFile(in.dir + "/.git/info/exclude"), "yerel.log\n");
  EXPECT_FALSE(std::filesystem::exists(in.dir + "/yerel.log"));
  EXPECT_EQ(testenv::callOutput({"git", "-C", in.dir, "status", "--porcelain", "-uno"}), "");
  EXPECT_TRUE(in.leftovers().empty()) << testing::PrintToString(in.leftovers());
  // The new bot is the one that runs, from the install folder, with the accounts.
  const auto marker = in.bot.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_NE(testenv::readFile(in.bot.marker()), before);
  EXPECT_EQ(marker->cwd, in.dir);
  EXPECT_EQ(marker->config, kConfig);
  // git still knows where the bot comes from, and the next update finds nothing new.
  EXPECT_EQ(platform::trim(
                testenv::callOutput({"git", "-C", in.dir, "config", "--get", "remote.origin.url"})),
            kRepoURL);
  r = tavlon({"update", "--check"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✓ Bot güncel (" + last.substr(0, 7) + ")\n");
}

TEST(Update, ANewVersionThatCannotStartIsUndone) {
  Installed in;
  ASSERT_NO_FATAL_FAILURE(in.install());
  const std::string oldMarker = testenv::readFile(in.bot.marker());
  ASSERT_TRUE(in.bot.commitFile(
      "package.json",
      R"({"name": "bozuk", "version": "2.0.0", "scripts": {"start": "echo bozuk; exit 3"}})"));

  const Ran r = tavlon({"update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("✗ Bot çalışmıyor: başlatma komutu kısa sürede sonlandı\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("│  bozuk"), std::string::npos) << r.out;
  const std::string tail = r.out.substr(r.out.find("✖ Bot başlatılamadı.\n"));
  EXPECT_EQ(tail.substr(0, tail.find("✓ '")),
            "✖ Bot başlatılamadı.\n▲ Yeni sürüm çalışmadı; eski sürüme dönülüyor.\n");
  EXPECT_EQ(tail.substr(tail.find("kapatıldı\n")),
            "kapatıldı\n✓ Bot başlatıldı (screen: tavlon)\n✓ 1/1 hesap sunucuya bağlandı\n"
            "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n"
            "✖ Güncelleme geri alındı; eski sürüm (" +
                in.first.substr(0, 7) + ") çalışıyor.\n");
  EXPECT_EQ(headOf(in.dir), in.first);
  EXPECT_EQ(testenv::readFile(in.dir + "/bilgiler.yml"), kConfig);
  EXPECT_TRUE(in.leftovers().empty()) << testing::PrintToString(in.leftovers());
  // The old bot started again: a fresh record from the install folder.
  std::optional<testenv::BotMarker> marker;
  for (int i = 0; i < 100 && testenv::readFile(in.bot.marker()) == oldMarker; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  marker = in.bot.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_NE(testenv::readFile(in.bot.marker()), oldMarker);
  EXPECT_EQ(marker->cwd, in.dir);
  EXPECT_EQ(tavlon({"status"}).code, 0);
}

TEST(Update, CannotTellWithoutARepositoryOrItsOrigin) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  Ran r = tavlon({"update", "--check", "--dir", bot.home()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "✗ Yeni sürüm denetlenemedi\n✖ " + bot.home() +
                       " bir git deposu değil; bot bu dizine kurulmamış olabilir.\n");

  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
  bot.redirectRepo(bot.tmp() / "yok");
  for (const char* mode : {"--check", "--session=tavlon"}) {
    SCOPED_TRACE(mode);
    r = tavlon({"update", mode});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("✗ Yeni sürüm denetlenemedi\n✖ ", 0), 0u) << r.out;
    EXPECT_EQ(testenv::entries(bot.home()), (std::vector<std::string>{".gitconfig", "tavlon"}));
  }
}

TEST(Update, WaitsWhileAnotherRunHoldsTheLock) {
  Installed in;
  ASSERT_NO_FATAL_FAILURE(in.install());
  ASSERT_TRUE(in.bot.commitFile("yeni.txt", "yeni\n"));
  std::optional<RunLock> held = acquireRunLock(0ms, nullptr);
  ASSERT_TRUE(held.has_value());
  auto update = std::async(std::launch::async, [] { return tavlon({"update"}); });
  // Long enough for an unlocked update to have fetched; well inside the run lock's wait.
  EXPECT_EQ(update.wait_for(3s), std::future_status::timeout);
  EXPECT_TRUE(in.leftovers().empty());
  EXPECT_EQ(headOf(in.dir), in.first);
  held.reset();
  const Ran r = update.get();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(headOf(in.dir), headOf(in.bot.repo()));
}

TEST(Update, LinksTheNewCommitTracksAreReplacedByTheOperatorsFilesNeverWrittenThrough) {
  Installed in;
  ASSERT_NO_FATAL_FAILURE(in.install());
  ASSERT_EQ(mkdir((in.dir + "/veri").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::writeFile(in.dir + "/veri/kayit.txt", "kayıt\n"));
  ASSERT_TRUE(testenv::writeFile(in.dir + "/notlar.txt", "benim\n"));
  // Outside the install: a file, a folder and a name where nothing stands.
  const std::string outside = in.bot.tmp() / "disari";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outside + "/dizin").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::writeFile(outside + "/hedef.yml", "dokunma\n"));
  // The upstream commit makes the operator's paths links to there.
  const std::string& repo = in.bot.repo();
  ASSERT_EQ(symlink((outside + "/hedef.yml").c_str(), (repo + "/bilgiler.yml").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/yok.txt").c_str(), (repo + "/notlar.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/dizin").c_str(), (repo + "/veri").c_str()), 0);
  ASSERT_EQ(testenv::call({"git", "add", "-A"}, repo), 0);
  ASSERT_EQ(testenv::call({"git", "commit", "-q", "-m", "Links"}, repo), 0);

  const Ran r = tavlon({"update"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("✓ Taşınan dosyalar: bilgiler.yml, notlar.txt, veri/kayit.txt\n"
                       "▲ Yeni sürümün izlediği şu yollar sizin dosyalarınızla değiştirildi: "
                       "bilgiler.yml, notlar.txt, veri\n"),
            std::string::npos)
      << r.out;
  // Nothing reached outside the install.
  EXPECT_EQ(testenv::readFile(outside + "/hedef.yml"), "dokunma\n");
  EXPECT_EQ(testenv::entries(outside), (std::vector<std::string>{"dizin", "hedef.yml"}));
  EXPECT_TRUE(testenv::entries(outside + "/dizin").empty());
  // The install holds the operator's own files in their places, as files and a folder.
  struct stat st {};
  ASSERT_EQ(lstat((in.dir + "/bilgiler.yml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testenv::readFile(in.dir + "/bilgiler.yml"), kConfig);
  ASSERT_EQ(lstat((in.dir + "/notlar.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testenv::readFile(in.dir + "/notlar.txt"), "benim\n");
  ASSERT_EQ(lstat((in.dir + "/veri").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(testenv::readFile(in.dir + "/veri/kayit.txt"), "kayıt\n");
  const auto marker = in.bot.waitMarker(20s);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->config, kConfig);
  EXPECT_TRUE(in.leftovers().empty()) << testing::PrintToString(in.leftovers());
}

TEST(Update, CheckAndPingAnswerWhileAnotherRunHoldsTheLock) {
  testenv::BotHome bot;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", kConfig));
  ASSERT_TRUE(bot.commitFile("yeni.txt", "yeni\n"));
  const std::optional<RunLock> held = acquireRunLock(0ms, nullptr);
  ASSERT_TRUE(held.has_value());
  // Taking the lock would mean its whole wait and then a failure: neither looks at it.
  Ran r = tavlon({"update", "--check"});
  EXPECT_EQ(r.code, 10) << r.out;
  EXPECT_EQ(r.out.rfind("● Yeni sürüm var: ", 0), 0u) << r.out;
  r = tavlon({"ping"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "✓ Sunucu yanıt verdi: Paper 1.21.8, 0/20 oyuncu\n");
}

namespace {

/// Where in an update its interrupt comes.
enum class Phase { Install, Stop, Start, FailingStart };

/// A hook that npm runs for a fixture version, in scratch folder d: it waits for the test to
/// have written the update's pid, keeps what the update had printed by then, and sends it sig
/// (a name for kill), or for "key" leaves a mark and waits for the test to have pressed ctrl+c.
/// Each wait is bounded.
std::string hook(const std::string& d, const std::string& sig) {
  std::string out =
      "d='" + d + "'\n" +
      "i=0; while [ ! -s \"$d/tavlon.pid\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
      "cp \"$d/out.txt\" \"$d/seen.txt\" 2>/dev/null\n"
      ": > \"$d/reached\"\n";
  if (sig == "key") {
    return out +
           "i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
  }
  return out + "kill -" + sig + " \"$(cat \"$d/tavlon.pid\")\"\n";
}

/// package.json of a fixture version with these scripts.
std::string packageJson(const std::string& scripts) {
  return R"({"name": "tavlon-fixture-bot", "version": "2.0.0", "scripts": {)" + scripts + "}}";
}

bool commitAll(const std::string& repo, const std::string& message) {
  return testenv::call({"git", "add", "-A"}, repo) == 0 &&
         testenv::call({"git", "commit", "-q", "-m", message}, repo) == 0;
}

}  // namespace

namespace {

/// One interrupted update: sig (for kill; "key": ctrl+c at a spinner on a terminal) at phase,
/// the exit status it ends with, and whether the new version or the old one runs afterwards.
struct Interrupted {
  const char* name;
  Phase phase;
  std::string sig;
  int code;
  bool newRuns;
};

/// Installs the fixture, commits the version the phase needs and runs the update with stdout
/// in a file (or on a terminal for a key), checking the words, the version in place and
/// running, and that no folder is left beside the install.
void interruptUpdate(const Interrupted& c) {
  SCOPED_TRACE(c.name);
  Installed in;
  const std::string& repo = in.bot.repo();
  const std::string d = in.bot.tmp() / "kesme";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  testenv::writeScript(repo + "/kanca.sh",
                       hook(d, c.sig) + (c.phase == Phase::Install ? "sleep 30\n" : ""));
  if (c.phase == Phase::Stop) {
    // The version installed sends the signal when it is ended.
    testenv::writeScript(repo + "/eski.sh",
                         "trap 'sh kanca.sh; exit 0' HUP TERM\nnode index.js &\nwait\n");
    ASSERT_TRUE(
        testenv::writeFile(repo + "/package.json", packageJson(R"("start": "sh eski.sh")")));
    ASSERT_TRUE(commitAll(repo, "Ending sends a signal"));
  }
  ASSERT_NO_FATAL_FAILURE(in.install());
  const std::string oldMarker = testenv::readFile(in.bot.marker());
  const std::string scripts[] = {
      R"("install": "sh kanca.sh", "start": "node index.js")",
      R"("start": "node index.js")",
      R"("prestart": "sh kanca.sh", "start": "node index.js")",
      R"("prestart": "sh kanca.sh", "start": "echo bozuk; exit 3")",
  };
  ASSERT_TRUE(
      testenv::writeFile(repo + "/package.json", packageJson(scripts[static_cast<int>(c.phase)])));
  ASSERT_TRUE(commitAll(repo, "New version"));
  const std::string first = in.first.substr(0, 7);
  const std::string last = headOf(repo).substr(0, 7);

  const bool key = c.sig == "key";
  PtyOptions o;
  o.env = currentEnv();
  o.argv = {TAVLON_BIN, "update"};
  o.noTerminal = !key;
  if (!key) o.stdoutPath = d + "/out.txt";
  PtyProgram p(o);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(testenv::writeFile(d + "/tavlon.pid", std::to_string(p.pid())));
  if (key) {
    for (int i = 0; i < 1200 && !std::filesystem::exists(d + "/reached"); ++i) p.pump(100ms);
    ASSERT_TRUE(std::filesystem::exists(d + "/reached"));
    p.send(keys::kCtrlC);
    ASSERT_TRUE(testenv::writeFile(d + "/go", ""));
  }
  EXPECT_TRUE(p.expectExit(c.code, 180s));
  const std::string out = key ? p.plain() : p.stdoutText();

  // What was printed before the signal was in the file by then.
  if (!key) {
    EXPECT_EQ(testenv::readFile(d + "/seen.txt")
                  .rfind("✓ Yeni sürüm indirildi: " + first + " → " + last + "\n", 0),
              0u)
        << testenv::readFile(d + "/seen.txt");
  }
  std::string tail;
  if (c.phase == Phase::Install) {
    tail =
        "✗ Bağımlılık kurulumu kesildi\n✖ Güncelleme SIGINT ile kesildi; yeni sürüm silindi, "
        "kurulum ve bot olduğu gibi kaldı (" +
        first + ").\n";
  } else if (c.newRuns) {
    tail = "✔ Bot güncellendi: " + first + " → " + last + "\n▲ " +
           (key ? std::string("SIGINT") : "SIG" + c.sig) +
           ", güncelleme bitene dek bekletildi: yeni sürüm (" + last + ") çalışıyor.\n";
  } else {
    tail = "✖ Güncelleme geri alındı; eski sürüm (" + first +
           ") çalışıyor.\n▲ SIGTERM, güncelleme bitene dek bekletildi: eski sürüm (" + first +
           ") çalışıyor.\n";
  }
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;

  // The version the words name is in place and runs; nothing is left beside it.
  EXPECT_EQ(headOf(in.dir).substr(0, 7), c.newRuns ? last : first);
  EXPECT_EQ(tavlon({"status"}).code, 0);
  if (c.phase == Phase::Install) {
    EXPECT_EQ(testenv::readFile(in.bot.marker()), oldMarker);
  }
  EXPECT_TRUE(in.leftovers().empty()) << testing::PrintToString(in.leftovers());
}

}  // namespace

TEST(Update, AnInterruptBeforeTheStopEndsItAndLeavesTheBotAsItWas) {
  interruptUpdate({"SIGINT in npm install", Phase::Install, "INT", 130, false});
}

TEST(Update, InterruptsWhileTheBotIsDownAreHeldUntilTheNewOneRuns) {
  const Interrupted kCases[] = {
      {"SIGHUP while the old bot stops", Phase::Stop, "HUP", 129, true},
      {"SIGTERM while the new bot starts", Phase::Start, "TERM", 143, true},
      {"ctrl+c while the new bot starts", Phase::Start, "key", 130, true},
  };
  for (const auto& c : kCases) ASSERT_NO_FATAL_FAILURE(interruptUpdate(c));
}

TEST(Update, AnInterruptDuringAFailedStartIsHeldUntilTheOldOneRunsAgain) {
  interruptUpdate(
      {"SIGTERM while a new bot that fails starts", Phase::FailingStart, "TERM", 143, false});
}

// An upstream bilgiler.example.yml of 9 KB whose nested aliases would copy a text of 9 KB 10^5
// times: its new settings are not read, and the update goes through.
TEST(Update, ATemplateOfNestedAliasesIsNotExpanded) {
  Installed in;
  ASSERT_NO_FATAL_FAILURE(in.install());
  ASSERT_TRUE(in.bot.commitFile("bilgiler.example.yml", testenv::aliasBomb(9000, 5)));
  const Ran r = tavlon({"update"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Şablonda yeni ayarlar"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✔ Bot güncellendi: "), std::string::npos) << r.out;
  EXPECT_EQ(headOf(in.dir), headOf(in.bot.repo()));
  EXPECT_EQ(testenv::readFile(in.dir + "/bilgiler.yml"), kConfig);
}
