// The install wizard from the main menu, in a pseudo-terminal, with real git, npm and screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "settings.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Distinctive pieces of the questions' titles.
const char* const kMainMenu = "ne yapmak istersiniz";
const char* const kQDir = "Botların kurulacağı dizin";
const char* const kQContinue = "Bazı bağımlılıklar eksik";
const char* const kQServer = "Server IP / adresi";
const char* const kQPort = "Port";
const char* const kQVersion = "Minecraft sürümü";
const char* const kQCount = "Kaç bot eklenecek";
const char* const kQUser = "Kullanıcı adı";
const char* const kQPassword = "Şifre";
const char* const kQMode = "Oyun modu (/sv için)";
const char* const kQHome = "Home adı (opsiyonel";
const char* const kQSummary = "Bu bilgilerle kuruluma devam";
const char* const kQClear = "boş değil ve bu botun bir kurulumu değil: içindeki her şey silinecek.";

const std::string kClear(64, '\x7f');
const char* const kHomeInfo =
    "● Home adı: yazdığınız değer \"/home <değer>\" olarak kullanılır, sadece değeri yazın.\n";
const char* const kAborted = "▲ Kurulum yarıda kesildi. Ana menüye dönülüyor.\n";
const char* const kStep1 = "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n";
const char* const kStep2 = "◇ 2/6 — Klasör oluşturuluyor\n";
const char* const kStep3 =
    "◇ 3/6 — Oyuncu bilgileri toplanıyor\n"
    "◇ Sunucu bilgileri (tüm botlar için ortak)\n";

using testenv::box;

// Alive and not a zombie, after a moment for a process just sent SIGKILL to finish dying.
bool runningProcess(pid_t pid) {
  const auto now = [pid] {
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  for (int i = 0; i < 50 && now(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return now();
}

std::string farewell() {
  return std::string("\nİyi günler dileriz! Sunucu kiralamak için ") + kSiteAddress +
         " adresini inceleyebilirsiniz.\n";
}

/// The surroundings of one run: a HOME whose git reaches the fixture bot, a private screen
/// folder, a PATH of links to the given tools and a fake sudo.
struct Surroundings {
  explicit Surroundings(std::initializer_list<std::string> tools = {"git", "screen", "node", "npm"},
                        bool systemPath = true, bool withSudo = true)
      : tools(tools, withSudo, /*withAptGet=*/!withSudo), systemPath(systemPath) {}

  PtyOptions options() const {
    PtyOptions o;
    o.env = currentEnv();
    o.env["TERM"] = "xterm-256color";
    o.env["LANG"] = "C.UTF-8";
    // The tools under test first; the rest of an operator's PATH (sh, env) behind them when
    // no tool is meant to be missing.
    if (systemPath) o.env["PATH"] = tools.bin() + ":/usr/local/bin:/usr/bin:/bin";
    o.cwd = out.path();
    o.stdoutPath = out / "stdout.txt";
    o.stderrPath = out / "stderr.txt";
    return o;
  }
  std::string installDir() const { return bot.home() + "/tavlon"; }

  testenv::BotHome bot;
  testenv::ScreenDir screens;
  testenv::ToolPath tools;
  testenv::TempDir out{"tavlon-e2e"};
  bool systemPath;
};

/// The part of stdout after the banner and the intro title.
std::string body(const PtyProgram& p) {
  const std::string marker = " ZELMO AFK Bot Yönetim \n\n";
  std::string out = p.stdoutText();
  std::size_t at = out.find(marker);
  return at == std::string::npos ? "(no intro in stdout)\n" + out : out.substr(at + marker.size());
}

/// Waits for a question, replaces what its field holds when clear is set, types text, Enter.
bool answer(PtyProgram& p, const char* question, std::string_view text, bool clear = false) {
  if (!p.expect(question)) return false;
  if (clear) p.send(kClear);
  if (!text.empty()) p.send(text);
  p.send(keys::kEnter);
  return true;
}

/// Enter at a field whose entry is wrong: its message shows and the question stays open.
bool rejected(PtyProgram& p, std::string_view message) {
  p.send(keys::kEnter);
  return p.expect(message);
}

struct Account {
  std::string user, password, home;
};

/// From the main menu through the directory question and step 2 up to the summary question,
/// keeping the offered server, port, version and game mode.
bool reachSummary(PtyProgram& p, const std::vector<Account>& accounts) {
  if (!answer(p, kMainMenu, "") || !answer(p, kQDir, "") || !answer(p, kQServer, "") ||
      !answer(p, kQPort, "") || !answer(p, kQVersion, "") ||
      !answer(p, kQCount, std::to_string(accounts.size()), true)) {
    return false;
  }
  for (const auto& a : accounts) {
    if (!answer(p, kQUser, a.user) || !answer(p, kQPassword, a.password) ||
        !answer(p, kQMode, "") || !answer(p, kQHome, a.home)) {
      return false;
    }
  }
  return p.expect(kQSummary);
}

/// Lines of the collectors for accounts that keep the offered mode "vadi".
std::string collected(const std::vector<Account>& accounts) {
  std::string out;
  for (std::size_t k = 0; k < accounts.size(); ++k) {
    std::string n = std::to_string(k + 1);
    out += "◇ Bot " + n + "/" + std::to_string(accounts.size()) + " bilgileri\n" + kHomeInfo +
           "✔ Bot " + n + " eklendi: " + accounts[k].user + "\n";
  }
  return out;
}

std::string summary(const std::string& dir, const std::vector<Account>& accounts,
                    const std::string& server = std::string(kDefaultServerHost) +
                                                ":25565 (1.21.8)") {
  std::vector<std::string> lines = {"Dizin:   " + dir, "Sunucu:  " + server, "Screen:  tavlon", ""};
  for (std::size_t k = 0; k < accounts.size(); ++k) {
    std::string line = "Bot " + std::to_string(k + 1) + ": " + accounts[k].user + " | mod: vadi";
    if (!accounts[k].home.empty()) line += " | home: " + accounts[k].home;
    lines.push_back(line);
  }
  return box("Özet", lines);
}

/// What the wizard prints for one run with these accounts up to step 5's heading, keeping the
/// offered server and the default directory.
std::string throughStepFive(const Surroundings& s, const std::vector<Account>& accounts) {
  return std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
         "✓ Klasör oluşturuldu: " + s.installDir() + "\n" + kStep3 + collected(accounts) +
         summary(s.installDir(), accounts) +
         "◇ 4/6 — Config dosyası yazılıyor\n✓ Config yazıldı: " + s.installDir() +
         "/bilgiler.yml (" + std::to_string(accounts.size()) +
         " bot)\n◇ 5/6 — Bağımlılıklar kuruluyor\n";
}

/// Back in the main menu after the wizard: leaving it through "3. Çıkış" must work.
bool leaveThroughMenu(PtyProgram& p) {
  if (!p.expect(kMainMenu, seconds(90))) return false;
  p.send(keys::kDown);
  p.send(keys::kDown);
  p.send(keys::kEnter);
  if (!p.expectExit(0)) return false;
  EXPECT_EQ(p.stderrText(), "");
  return true;
}

/// Starts the wizard, answers "Hayır" (the preset) when a failed dependency check asks whether
/// to go on, and leaves through the menu.
bool stopAfterTheDependencyCheck(PtyProgram& p) {
  if (!answer(p, kMainMenu, "") || !p.expect(kQContinue)) return false;
  p.send(keys::kEnter);
  return leaveThroughMenu(p);
}

using testenv::YamlFile;

TEST(Install, ThreeAccountsEndWithTheBotRunningInScreen) {
  Surroundings s;
  // HOME with a trailing slash: the offered directory still has one separator before tavlon.
  PtyOptions o = s.options();
  o.env["HOME"] = s.bot.home() + "/";
  PtyProgram p(o);
  const std::string dir = s.installDir();

  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(p.expect(kQDir));
  ASSERT_TRUE(p.expect(dir));
  p.send(keys::kEnter);
  ASSERT_TRUE(answer(p, kQServer, "  mc.örnek.net ", true));
  ASSERT_TRUE(answer(p, kQPort, "25566", true));
  ASSERT_TRUE(answer(p, kQVersion, "1.20", true));
  ASSERT_TRUE(answer(p, kQCount, "3", true));
  const struct {
    const char* user;
    const char* password;
    const char* stars;
    const char* mode;  // nullptr keeps "vadi"
    const char* home;
  } kAccounts[] = {
      {"  Oyuncu_1 ", "123456", "******", nullptr, "evim"},
      {"abc", "yes", "***", "  skyblock ", ""},
      {"SixteenCharName1", " şğı ", "*****", nullptr, "çiftlik ğüş"},
  };
  for (const auto& a : kAccounts) {
    ASSERT_TRUE(answer(p, kQUser, a.user));
    ASSERT_TRUE(p.expect(kQPassword));
    p.send(a.password);
    ASSERT_TRUE(p.expect(a.stars));
    p.send(keys::kEnter);
    ASSERT_TRUE(answer(p, kQMode, a.mode == nullptr ? "" : a.mode, a.mode != nullptr));
    ASSERT_TRUE(answer(p, kQHome, a.home));
  }
  ASSERT_TRUE(answer(p, kQSummary, ""));
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string accounts = "◇ Bot 1/3 bilgileri\n" + std::string(kHomeInfo) +
                               "✔ Bot 1 eklendi: Oyuncu_1\n" + "◇ Bot 2/3 bilgileri\n" + kHomeInfo +
                               "✔ Bot 2 eklendi: abc\n" + "◇ Bot 3/3 bilgileri\n" + kHomeInfo +
                               "✔ Bot 3 eklendi: SixteenCharName1\n";
  EXPECT_EQ(
      body(p),
      std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 + "✓ Klasör oluşturuldu: " + dir +
          "\n" + kStep3 + accounts +
          box("Özet", {"Dizin:   " + dir, "Sunucu:  mc.örnek.net:25566 (1.20)", "Screen:  tavlon",
                       "", "Bot 1: Oyuncu_1 | mod: vadi | home: evim", "Bot 2: abc | mod: skyblock",
                       "Bot 3: SixteenCharName1 | mod: vadi | home: çiftlik ğüş"}) +
          "◇ 4/6 — Config dosyası yazılıyor\n"
          "✓ Config yazıldı: " +
          dir + "/bilgiler.yml (3 bot)\n" +
          "◇ 5/6 — Bağımlılıklar kuruluyor\n"
          "✓ Bağımlılıklar kuruldu\n"
          "◇ 6/6 — Bot screen içinde başlatılıyor\n"
          "✓ Bot başlatıldı (screen: tavlon)\n" +
          box("Kurulum tamamlandı",
              {"Dizin:   " + dir, "Screen:  tavlon", "Bot:     3 adet", "",
               "Oturumu görüntüle:  screen -x tavlon", "Çıkmak için:        Ctrl+A, D"}) +
          "✔ Başarılı! Botlar arka planda çalışıyor.\n" + farewell());
  EXPECT_EQ(p.stderrText(), "");
  for (const char* secret : {"123456", "şğı"}) {
    EXPECT_EQ(p.raw().find(secret), std::string::npos) << secret << " shown on the terminal";
    EXPECT_EQ(p.stdoutText().find(secret), std::string::npos) << secret << " in stdout";
  }
  EXPECT_TRUE(s.tools.sudoCalls().empty());

  // The configuration: the template's other sections and their comments, the new values.
  const std::string path = dir + "/bilgiler.yml";
  const std::string yml = testenv::readFile(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  YamlFile y(yml);
  ASSERT_TRUE(y.ok()) << yml;
  EXPECT_EQ(y.keys("/"), (std::vector<std::string>{"server", "settings", "bots"})) << yml;
  EXPECT_EQ(y.keys("/server"), (std::vector<std::string>{"ip", "port", "version"})) << yml;
  EXPECT_EQ(y.text("/server/ip"), "mc.örnek.net");
  EXPECT_EQ(y.text("/server/port"), "25566");
  EXPECT_TRUE(y.plain("/server/port")) << "the port must read back as an integer\n" << yml;
  EXPECT_EQ(y.text("/server/version"), "1.20");
  EXPECT_FALSE(y.plain("/server/version")) << "1.20 must read back as text\n" << yml;
  EXPECT_EQ(y.count("/bots"), 3);
  const struct {
    const char* path;
    const char* want;
    bool mustQuote;
  } kValues[] = {
      {"/bots/0/username", "Oyuncu_1", false},  {"/bots/0/password", "123456", true},
      {"/bots/0/game/mode", "vadi", false},     {"/bots/0/game/home", "evim", false},
      {"/bots/1/username", "abc", false},       {"/bots/1/password", "yes", true},
      {"/bots/1/game/mode", "skyblock", false}, {"/bots/2/username", "SixteenCharName1", false},
      {"/bots/2/password", "şğı", false},       {"/bots/2/game/home", "çiftlik ğüş", false},
  };
  for (const auto& v : kValues) {
    SCOPED_TRACE(v.path);
    EXPECT_EQ(y.text(v.path), v.want);
    if (v.mustQuote) {
      EXPECT_FALSE(y.plain(v.path)) << yml;
    }
  }
  EXPECT_EQ(y.keys("/bots/1/game"), std::vector<std::string>{"mode"});
  EXPECT_EQ(y.keys("/bots/0"), (std::vector<std::string>{"username", "password", "game"}));
  EXPECT_EQ(y.text("/settings/delay"), "5000");
  for (const char* kept : {"# Genel ayarlar", "# bağlantı koparsa yeniden dene", "çiftlik ğüş"}) {
    EXPECT_NE(yml.find(kept), std::string::npos) << kept << "\n" << yml;
  }
  for (const char* gone : {"eski_hesap", "play.example.net", "ornek", "# adres", "\\u"}) {
    EXPECT_EQ(yml.find(gone), std::string::npos) << gone << "\n" << yml;
  }

  // npm start ran in the install directory and read exactly this file.
  auto marker = s.bot.waitMarker(seconds(20));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  EXPECT_EQ(marker->config, yml);
  std::vector<std::string> labels = s.screens.labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_TRUE(labels[0].size() > 7 && labels[0].substr(labels[0].find('.')) == ".tavlon")
      << labels[0];
}

TEST(Install, CollectorsKeepRejectedFieldsOpenAndADeclinedSummaryWritesNothing) {
  Surroundings s;
  PtyProgram p(s.options());
  const std::string dir = s.bot.home() + "/kurulum";

  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(p.expect(kQDir));
  p.send(kClear);
  ASSERT_TRUE(rejected(p, "Dizin boş olamaz."));
  p.send("  " + dir + "  ");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQServer));
  p.send(kClear);
  p.send(" \t ");
  ASSERT_TRUE(rejected(p, "Server adresi boş olamaz."));
  p.send("mc.örnek.net");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQPort));
  p.send(kClear);
  ASSERT_TRUE(rejected(p, "Port boş olamaz."));
  p.send("65536");
  ASSERT_TRUE(rejected(p, "Port 1-65535 arası bir tam sayı olmalı."));
  p.send(kClear);
  p.send("+080");
  p.send(keys::kEnter);

  ASSERT_TRUE(answer(p, kQVersion, ""));
  ASSERT_TRUE(p.expect(kQCount));
  p.send(kClear);
  p.send("11");
  ASSERT_TRUE(rejected(p, "1-10 arası bir sayı girin."));
  p.send(kClear);
  p.send("2");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQUser));
  ASSERT_TRUE(p.expect("OrnekOyuncu"));  // the hint of the empty field
  ASSERT_TRUE(rejected(p, "Kullanıcı adı boş olamaz."));
  p.send("Ali-42");
  ASSERT_TRUE(rejected(p, "Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi)."));
  p.send(kClear);
  p.send("  Ali_42 ");
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect(kQPassword));
  p.send(" ab ");
  ASSERT_TRUE(rejected(p, "Şifre en az 3 karakter olmalı."));
  p.send(std::string(1, '\x7f'));
  p.send("ç");  // three code points, four bytes
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect(kQMode));
  p.send(kClear);
  ASSERT_TRUE(rejected(p, "Oyun modu boş olamaz."));
  p.send("skyblock");
  p.send(keys::kEnter);
  ASSERT_TRUE(answer(p, kQHome, "/home ev"));

  ASSERT_TRUE(answer(p, kQUser, "Veli"));
  ASSERT_TRUE(answer(p, kQPassword, "şğı"));
  ASSERT_TRUE(answer(p, kQMode, ""));
  ASSERT_TRUE(answer(p, kQHome, ""));
  ASSERT_TRUE(p.expect(kQSummary));
  p.send(keys::kRight);
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  EXPECT_EQ(body(p),
            std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                "✓ Klasör oluşturuldu: " + dir + "\n" + kStep3 + "◇ Bot 1/2 bilgileri\n" +
                kHomeInfo + "✔ Bot 1 eklendi: Ali_42\n" + "◇ Bot 2/2 bilgileri\n" + kHomeInfo +
                "✔ Bot 2 eklendi: Veli\n" +
                box("Özet",
                    {"Dizin:   " + dir, "Sunucu:  mc.örnek.net:80 (1.21.8)", "Screen:  tavlon", "",
                     "Bot 1: Ali_42 | mod: skyblock | home: /home ev", "Bot 2: Veli | mod: vadi"}) +
                "▲ Kurulum iptal edildi.\n" + farewell());
  EXPECT_EQ(p.raw().find("abç"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir + "/package.json"));
  EXPECT_FALSE(fs::exists(dir + "/bilgiler.yml"));
  EXPECT_TRUE(s.screens.labels().empty());
}

TEST(Install, QuittingAtTheSummaryEndsTheProgramWithTheFarewell) {
  const struct {
    const char* name;
    std::string_view key;
  } kKeys[] = {{"esc", keys::kEsc}, {"ctrl+c", keys::kCtrlC}};
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", ""}};
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.name);
    Surroundings s;
    PtyProgram p(s.options());
    ASSERT_TRUE(reachSummary(p, accounts));
    p.send(k.key);
    ASSERT_TRUE(p.expectExit(0));
    EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                           "✓ Klasör oluşturuldu: " + s.installDir() + "\n" + kStep3 +
                           collected(accounts) + summary(s.installDir(), accounts) + farewell());
    EXPECT_TRUE(fs::exists(s.installDir() + "/package.json"));
    EXPECT_FALSE(fs::exists(s.installDir() + "/bilgiler.yml"));
  }
}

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
  EXPECT_TRUE(p.expectSeen("Paket listesi güncelleniyor..."));
  const std::vector<std::string> install = {"-n",      "apt-get",
                                            "-o",      "DPkg::Lock::Timeout=300",
                                            "-o",      "Dpkg::Options::=--force-confdef",
                                            "-o",      "Dpkg::Options::=--force-confold",
                                            "install", "-y",
                                            "screen"};
  auto calls = s.tools.sudoCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, install);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-n", "apt-get", "update"}));
  EXPECT_EQ(calls[2].args, install);
  for (const auto& call : calls) {
    EXPECT_EQ(call.frontend, "noninteractive");
    EXPECT_EQ(call.needrestart, "a");
  }
}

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
  EXPECT_TRUE(s.tools.sudoCalls().empty());
}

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
  EXPECT_EQ(middle->find('\n'), std::string::npos) << out;
}

TEST(Install, FailedFetchAfterClearingTheOldDirectory) {
  Surroundings s;
  s.bot.redirectRepo("file://" + s.out / "no-such-repository");
  fs::create_directories(s.installDir() + "/eski");
  testenv::writeFile(s.installDir() + "/eski/dosya", "x");
  PtyProgram p(s.options());
  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(answer(p, kQDir, ""));
  ASSERT_TRUE(p.expect(kQClear));
  p.send("e");
  ASSERT_TRUE(leaveThroughMenu(p));

  // git's own error output, whole, below the glyph.
  EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                         "✓ Eski dizin temizlendi\n"
                         "✗ Klasör oluşturulamadı (kod 128)\n"
                         "✖ Cloning into '" +
                         s.installDir() + "'...\nfatal: '" + s.out / "no-such-repository" +
                         "' does not appear to be a git repository\n"
                         "fatal: Could not read from remote repository.\n\n"
                         "Please make sure you have the correct access rights\n"
                         "and the repository exists.\n"
                         "▲ Depo bulunamadı ya da erişim izni yok: " +
                         kRepoURL +
                         "\n"
                         "✖ Klasör oluşturulamadı.\n" +
                         kAborted + farewell());
  EXPECT_FALSE(fs::exists(s.installDir() + "/eski"));
}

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
    const std::string outside = s.out / "outside";
    fs::create_directory(outside);
    testenv::writeFile(outside + "/keep", "x");
    const std::string dir = s.installDir();
    c.make(dir, outside);
    PtyProgram p(s.options());
    ASSERT_TRUE(answer(p, kMainMenu, "") && answer(p, kQDir, ""));
    ASSERT_TRUE(p.expect(dir + " " + kQClear + " Silinsin mi?"));
    p.send(c.yes ? keys::kLeft : keys::kRight);  // "Hayır" is the preset
    p.send(keys::kEnter);
    if (c.yes) {
      ASSERT_TRUE(p.expect(kQServer));
      p.send(keys::kEsc);
      ASSERT_TRUE(p.expectExit(0));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                             "✓ Eski dizin temizlendi\n✓ Klasör oluşturuldu: " + dir + "\n" +
                             kStep3 + farewell());
      EXPECT_TRUE(fs::exists(dir + "/package.json"));
    } else {
      ASSERT_TRUE(leaveThroughMenu(p));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                             "✗ Dizin temizlenemedi\n"
                             "✖ Silme iptal edildi; hiçbir şey silinmedi.\n"
                             "✖ Klasör oluşturulamadı.\n" +
                             kAborted + farewell());
      EXPECT_EQ(testenv::readFile(dir + "/belgeler/not"), "x");
      EXPECT_FALSE(fs::exists(dir + "/package.json"));
    }
    EXPECT_EQ(testenv::readFile(outside + "/keep"), "x");
    EXPECT_FALSE(fs::exists(outside + "/package.json"));
  }
}

TEST(Install, TemplateThatIsNotAMappingStopsAtTheConfiguration) {
  Surroundings s;
  ASSERT_TRUE(s.bot.commitFile("bilgiler.example.yml", "- sadece\n- bir liste\n"));
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", "ev"}};
  PtyProgram p(s.options());
  ASSERT_TRUE(reachSummary(p, accounts));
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
  EXPECT_FALSE(fs::exists(s.installDir() + "/bilgiler.yml"));
}

TEST(Install, FailingNpmStopsAfterTheConfigurationWasWritten) {
  Surroundings s;
  ASSERT_TRUE(s.bot.commitFile("package.json", "{ \"name\": \n"));
  const std::vector<Account> accounts = {{"Oyuncu", "gizli", ""}};
  PtyProgram p(s.options());
  ASSERT_TRUE(reachSummary(p, accounts));
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string out = body(p);
  const std::string head = throughStepFive(s, accounts) +
                           "✗ Bağımlılık kurulumu başarısız (kod 1)\n"
                           "✖ npm ";
  const std::string tail = "\n✖ Bağımlılıklar kurulamadı.\n" + std::string(kAborted) + farewell();
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  EXPECT_NE(out.find("EJSONPARSE"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(s.installDir() + "/bilgiler.yml"));
  EXPECT_TRUE(s.screens.labels().empty());
}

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
  EXPECT_FALSE(s.bot.waitMarker(std::chrono::milliseconds(0)).has_value());
}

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
  const std::string tail = "╯\n✖ Bot başlatılamadı.\n" + std::string(kAborted) + farewell();
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  // The box holds the window's last lines: the bot's own last words among them.
  const std::string& shown = *middle;
  EXPECT_NE(shown.find("│  Oturumun son satırları"), std::string::npos) << shown;
  EXPECT_NE(shown.find("│  Error: Cannot find module mineflayer"), std::string::npos) << shown;
  EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), 15 + 4) << shown;
  // The session stays, for the operator to look into.
  ASSERT_EQ(s.screens.labels().size(), 1u);
  EXPECT_FALSE(s.bot.waitMarker(std::chrono::milliseconds(0)).has_value());
}

TEST(Install, LeavingDuringALongFetchLeavesNoProcessOfItBehind) {
  // git that hangs with a helper, both deaf to SIGTERM: a failure real git cannot be made to
  // show offline.
  const struct {
    const char* how;
    int sig;  // 0: ctrl+c at the spinner
  } kWays[] = {{"ctrl+c", 0}, {"hang-up", SIGHUP}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.how);
    Surroundings s;
    const std::string pids = s.out / "git-pids";
    const std::string git = s.tools.bin() + "/git";
    std::remove(git.c_str());
    ASSERT_TRUE(testenv::writeFile(
        git, "#!/bin/sh\ntrap '' TERM\nsleep 300 &\necho $! $$ > '" + pids +
                 "'\nfor dir; do :; done\necho \"Cloning into '$dir'...\" >&2\nsleep 300\n"));
    ASSERT_EQ(chmod(git.c_str(), 0755), 0);
    PtyProgram p(s.options());
    ASSERT_TRUE(answer(p, kMainMenu, ""));
    ASSERT_TRUE(answer(p, kQDir, ""));
    // The spinner shows what git wrote, under its title.
    ASSERT_TRUE(p.expect("Cloning into '" + s.installDir() + "'..."));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (way.sig == 0) {
      p.send(keys::kCtrlC);
      ASSERT_TRUE(p.expectExit(0, seconds(3)));
      EXPECT_EQ(body(p), std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 + farewell());
    } else {
      kill(p.pid(), way.sig);
      ASSERT_TRUE(p.expectExit(-1, seconds(3)));
    }
    std::istringstream in(testenv::readFile(pids));
    int count = 0;
    for (pid_t pid; in >> pid; ++count) EXPECT_FALSE(runningProcess(pid)) << pid;
    EXPECT_EQ(count, 2);
  }
}

}  // namespace

TEST(Install, AFileSizeLimitBelowTheConfigurationFailsTheWriteAndLeavesNoTrace) {
  // git's files and the program's own output stay below the limit; a long password makes
  // bilgiler.yml larger than it.
  constexpr std::size_t kLimit = 64 * 1024;
  Surroundings s;
  PtyOptions o = s.options();
  o.argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), TAVLON_BIN};
  PtyProgram p(o);
  const std::string password(kLimit + 1000, 'p');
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
  for (const std::string& name : testenv::entries(s.installDir())) {
    EXPECT_EQ(name.rfind(".bilgiler.yml", 0), std::string::npos) << name << " left behind";
  }
  EXPECT_FALSE(fs::exists(config));
}

/// The first child process of pid, or -1 (as the kernel lists them).
pid_t childOf(pid_t pid) {
  const std::string list = testenv::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                             std::to_string(pid) + "/children");
  return list.empty() ? -1 : static_cast<pid_t>(std::stol(list));
}

TEST(Install, StoppedAtThePasswordAndBroughtBackTheFieldStaysMasked) {
  // An interactive bash runs the program as a job: it stops it on SIGTSTP, puts the terminal
  // into its own mode and gives it back with fg, as on an operator's shell.
  Surroundings s;
  PtyOptions o = s.options();
  o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  o.env["PS1"] = "bash$ ";
  o.env["HISTFILE"] = "/dev/null";
  o.stdoutPath.clear();
  o.stderrOnTerminal = true;
  PtyProgram p(o);
  ASSERT_TRUE(p.expect("bash$"));
  p.sendLine(TAVLON_BIN);
  ASSERT_TRUE(answer(p, kMainMenu, "") && answer(p, kQDir, "") && answer(p, kQServer, "") &&
              answer(p, kQPort, "") && answer(p, kQVersion, "") && answer(p, kQCount, "") &&
              answer(p, kQUser, "Oyuncu"));
  ASSERT_TRUE(p.expect(kQPassword));
  p.send("qzx");
  ASSERT_TRUE(p.expect("***"));

  const pid_t program = childOf(p.pid());
  ASSERT_GT(program, 0);
  // The job has a process group of its own, which the driver does not end.
  const std::unique_ptr<void, std::function<void(void*)>> endJob(&p, [&p, program](void*) {
    if (childOf(p.pid()) == program) kill(program, SIGKILL);
  });
  ASSERT_EQ(kill(program, SIGTSTP), 0);
  ASSERT_TRUE(p.expect("Stopped"));
  p.sendLine("fg");
  ASSERT_TRUE(p.expect(kQPassword));  // drawn again
  ASSERT_TRUE(p.expect("***"));
  p.send("wvy");
  ASSERT_TRUE(p.expect("******"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect(kQMode));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expect("İyi günler dileriz!"));
  ASSERT_TRUE(p.expect("bash$"));
  p.sendLine("exit");
  ASSERT_TRUE(p.expectExit(0));
  for (const char* typed : {"qzx", "wvy"}) {
    EXPECT_EQ(p.raw().find(typed), std::string::npos) << typed << " shown on the terminal";
  }
}
