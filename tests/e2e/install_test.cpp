// The install wizard from the main menu through to the running bot, in a pseudo-terminal with
// real git, npm and screen: the whole journey, the questions' checks, and the summary's no.
#include <gtest/gtest.h>

#include "install_driver.h"

namespace {

using namespace install_e2e;

TEST(Install, ThreeAccountsEndWithTheBotRunningInScreen) {
  Surroundings s;
  // HOME with a trailing slash: the offered directory still has one separator before tavlon.
  PtyOptions o = s.options();
  o.env["HOME"] = s.bot.home() + "/";
  PtyProgram p(o);
  const std::string dir = s.installDir();

  // Each answer() call waits for a prompt and sends the given text. The fourth argument is set
  // only where the field starts with a preset (server, port, version, count, and a typed mode).
  // The next test clears such presets with kClear before typing.
  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(p.expect(kQDir));
  // The offered folder must appear exactly as installDir() builds it, even though HOME ends in a
  // slash.
  ASSERT_TRUE(p.expect(dir));
  p.send(keys::kEnter);
  // The spaces around the address are typed on purpose: the summary and bilgiler.yml both expect
  // the trimmed "mc.örnek.net".
  ASSERT_TRUE(answer(p, kQServer, "  mc.örnek.net ", true));
  ASSERT_TRUE(answer(p, kQPort, "25566", true));
  ASSERT_TRUE(answer(p, kQVersion, "1.20", true));
  // The count of 3 fixes how many account rounds the loop below must answer, and the headings read
  // "Bot 1/3" to "Bot 3/3".
  ASSERT_TRUE(answer(p, kQCount, "3", true));
  // Users and the second mode are padded with spaces to check trimming. "SixteenCharName1" sits at
  // the 16-character limit that the next test's rejection message names. An empty home leaves the
  // key out of both the summary and the file.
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
    // The mask shows one star per code point, before Enter. " şğı " is five code points but eight
    // UTF-8 bytes, so it shows five stars, yet it is stored trimmed as "şğı".
    ASSERT_TRUE(p.expect(a.stars));
    p.send(keys::kEnter);
    // A null mode sends an empty answer without the preset flag, so "vadi" stays, as the summary
    // lines for bots 1 and 3 show.
    ASSERT_TRUE(answer(p, kQMode, a.mode == nullptr ? "" : a.mode, a.mode != nullptr));
    ASSERT_TRUE(answer(p, kQHome, a.home));
  }
  // An empty answer at the summary confirms the install. The next test declines with Right then
  // Enter instead.
  ASSERT_TRUE(answer(p, kQSummary, ""));
  ASSERT_TRUE(leaveThroughMenu(p));

  const std::string accounts = "◇ Bot 1/3 bilgileri\n" + std::string(kHomeInfo) +
                               "✔ Bot 1 eklendi: Oyuncu_1\n" + "◇ Bot 2/3 bilgileri\n" + kHomeInfo +
                               "✔ Bot 2 eklendi: abc\n" + "◇ Bot 3/3 bilgileri\n" + kHomeInfo +
                               "✔ Bot 3 eklendi: SixteenCharName1\n";
  // The server is not found: the install goes on, and after the start there is nothing to
  // wait for. The box of the session's last lines comes between head and tail.
  const auto lastLines = testenv::between(
      body(p),
      std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 + "✓ Klasör oluşturuldu: " + dir +
          "\n" + kStep3Heading +
          "▲ Sunucuya ulaşılamadı: adres bulunamadı (mc.örnek.net). Kurulum yine de sürebilir.\n" +
          accounts +
          box("Özet", {"Dizin:   " + dir, "Sunucu:  mc.örnek.net:25566 (1.20)", "Screen:  tavlon",
                       "", "Bot 1: Oyuncu_1 | mod: vadi | home: evim", "Bot 2: abc | mod: skyblock",
                       "Bot 3: SixteenCharName1 | mod: vadi | home: çiftlik ğüş"}) +
          "◇ 4/6 — Config dosyası yazılıyor\n"
          "✓ Config yazıldı: " +
          dir + "/bilgiler.yml (3 bot)\n" +
          "◇ 5/6 — Bağımlılıklar kuruluyor\n"
          "✓ Bağımlılıklar kuruldu\n"
          "◇ 6/6 — Bot screen içinde başlatılıyor\n"
          "✓ Bot başlatıldı (screen: tavlon)\n"
          "✗ 0/3 hesap sunucuya bağlandı\n"
          "▲ Sunucuya ulaşılamadı: adres bulunamadı (mc.örnek.net).\n",
      box("Kurulum tamamlandı",
          {"Dizin:   " + dir, "Screen:  tavlon", "Bot:     3 adet", "",
           "Oturumu görüntüle:  screen -x tavlon", "Çıkmak için:        Ctrl+A, D"}) +
          "▲ Bot çalışıyor, ancak hesapların hepsi sunucuya bağlanamadı.\n" + farewell());
  ASSERT_TRUE(lastLines.has_value());
  // The text left between head and tail must start with the box's top corner at offset 0, so
  // nothing else is printed before the box.
  EXPECT_EQ(lastLines->rfind("╭", 0), 0u) << *lastLines;
  EXPECT_NE(lastLines->find("│  Oturumun son satırları"), std::string::npos) << *lastLines;
  // npm echoes the script it runs, so "> node index.js" in the box shows the session really ran
  // npm start.
  EXPECT_NE(lastLines->find("> node index.js"), std::string::npos) << *lastLines;
  EXPECT_EQ(p.stderrText(), "");
  // Only the first and third passwords are searched for. Neither may reach the raw terminal bytes
  // or stdout, where only stars may appear.
  for (const char* secret : {"123456", "şğı"}) {
    EXPECT_EQ(p.raw().find(secret), std::string::npos) << secret << " shown on the terminal";
    EXPECT_EQ(p.stdoutText().find(secret), std::string::npos) << secret << " in stdout";
  }
  // The whole install, including dependencies and screen, must run without any sudo call.
  EXPECT_TRUE(s.tools.sudoCalls().empty());

  // The configuration: the template's other sections and their comments, the new values.
  const std::string path = dir + "/bilgiler.yml";
  const std::string yml = testenv::readFile(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Masking with 07777 also takes in the setuid, setgid and sticky bits. The file holding the
  // passwords must be exactly owner read and write.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  YamlFile y(yml);
  ASSERT_TRUE(y.ok()) << yml;
  // Top-level keys keep the template's order, and only the values below them change.
  EXPECT_EQ(y.keys("/"), (std::vector<std::string>{"server", "settings", "bots"})) << yml;
  EXPECT_EQ(y.keys("/server"), (std::vector<std::string>{"ip", "port", "version"})) << yml;
  EXPECT_EQ(y.text("/server/ip"), "mc.örnek.net");
  EXPECT_EQ(y.text("/server/port"), "25566");
  // plain() means an unquoted scalar. The port must stay unquoted so YAML reads 25566 as an
  // integer, while "1.20" must be quoted or it would read back as the float 1.2.
  EXPECT_TRUE(y.plain("/server/port")) << "the port must read back as an integer\n" << yml;
  EXPECT_EQ(y.text("/server/version"), "1.20");
  EXPECT_FALSE(y.plain("/server/version")) << "1.20 must read back as text\n" << yml;
  EXPECT_EQ(y.count("/bots"), 3);
  // mustQuote marks values that YAML would otherwise retype: "123456" as an integer and "yes" as a
  // boolean. Values with false are only checked for their text.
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
  // The second bot's empty home leaves "game" with just "mode", rather than an empty home key.
  EXPECT_EQ(y.keys("/bots/1/game"), std::vector<std::string>{"mode"});
  EXPECT_EQ(y.keys("/bots/0"), (std::vector<std::string>{"username", "password", "game"}));
  EXPECT_EQ(y.text("/settings/delay"), "5000");
  // The template's comments and other sections survive the rewrite, and non-ASCII text is written
  // as is.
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
  // Screen labels have the form "<id>.tavlon". A size above 7, the length of ".tavlon", requires
  // something before the dot.
  EXPECT_TRUE(labels[0].size() > 7 && labels[0].substr(labels[0].find('.')) == ".tavlon")
      << labels[0];
}

// Each question rejects bad input but keeps its field open for correcting. Declining at the
// summary leaves the cloned folder but no config and no screen session.
TEST(Install, CollectorsKeepRejectedFieldsOpenAndADeclinedSummaryWritesNothing) {
  Surroundings s;
  PtyProgram p(s.options());
  const std::string dir = s.bot.home() + "/kurulum";

  ASSERT_TRUE(answer(p, kMainMenu, ""));
  ASSERT_TRUE(p.expect(kQDir));
  // kClear empties the offered folder so that the empty field is rejected.
  p.send(kClear);
  ASSERT_TRUE(rejected(p, "Dizin boş olamaz."));
  // The padded path is trimmed; the transcript expects "Klasör oluşturuldu: " followed by dir
  // alone.
  p.send("  " + dir + "  ");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQServer));
  p.send(kClear);
  // Spaces and a tab together count as an empty address.
  p.send(" \t ");
  ASSERT_TRUE(rejected(p, "Server adresi boş olamaz."));
  p.send("mc.örnek.net");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQPort));
  p.send(kClear);
  ASSERT_TRUE(rejected(p, "Port boş olamaz."));
  // 65536 is one above the largest port. "+080" is then accepted, and the summary shows it as 80.
  p.send("65536");
  ASSERT_TRUE(rejected(p, "Port 1-65535 arası bir tam sayı olmalı."));
  p.send(kClear);
  p.send("+080");
  p.send(keys::kEnter);

  // An empty version keeps the preset, which the summary shows as 1.21.8.
  ASSERT_TRUE(answer(p, kQVersion, ""));
  ASSERT_TRUE(p.expect(kQCount));
  p.send(kClear);
  p.send("11");
  ASSERT_TRUE(rejected(p, "1-10 arası bir sayı girin."));
  p.send(kClear);
  p.send("2");
  p.send(keys::kEnter);

  ASSERT_TRUE(p.expect(kQUser));
  // The user field has no preset, only this hint, so it is rejected while still empty.
  ASSERT_TRUE(p.expect("OrnekOyuncu"));  // the hint of the empty field
  ASSERT_TRUE(rejected(p, "Kullanıcı adı boş olamaz."));
  p.send("Ali-42");
  ASSERT_TRUE(rejected(p, "Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi)."));
  p.send(kClear);
  p.send("  Ali_42 ");
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect(kQPassword));
  // " ab " is rejected because its trimmed length is 2. DEL then removes the trailing space, and
  // "ç" makes " abç", which trims to "abç" and meets the minimum of 3.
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
  // The home is kept verbatim, with its slash and inner space, as the summary shows.
  ASSERT_TRUE(answer(p, kQHome, "/home ev"));

  ASSERT_TRUE(answer(p, kQUser, "Veli"));
  ASSERT_TRUE(answer(p, kQPassword, "şğı"));
  ASSERT_TRUE(answer(p, kQMode, ""));
  ASSERT_TRUE(answer(p, kQHome, ""));
  ASSERT_TRUE(p.expect(kQSummary));
  // Right moves the choice off the preset yes, so Enter declines the summary.
  p.send(keys::kRight);
  p.send(keys::kEnter);
  ASSERT_TRUE(leaveThroughMenu(p));

  // The transcript ends with the cancel line straight after the summary, with no step 4 to 6.
  EXPECT_EQ(body(p),
            std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
                "✓ Klasör oluşturuldu: " + dir + "\n" + kStep3Heading +
                "▲ Sunucuya ulaşılamadı: adres bulunamadı (mc.örnek.net). Kurulum yine de "
                "sürebilir.\n◇ Bot 1/2 bilgileri\n" +
                kHomeInfo + "✔ Bot 1 eklendi: Ali_42\n" + "◇ Bot 2/2 bilgileri\n" + kHomeInfo +
                "✔ Bot 2 eklendi: Veli\n" +
                box("Özet",
                    {"Dizin:   " + dir, "Sunucu:  mc.örnek.net:80 (1.21.8)", "Screen:  tavlon", "",
                     "Bot 1: Ali_42 | mod: skyblock | home: /home ev", "Bot 2: Veli | mod: vadi"}) +
                "▲ Kurulum iptal edildi.\n" + farewell());
  // The typed password never appears on the terminal, not even while it was being edited.
  EXPECT_EQ(p.raw().find("abç"), std::string::npos);
  // The clone from step 2 stays after the decline, but no config is written.
  EXPECT_TRUE(fs::exists(dir + "/package.json"));
  EXPECT_FALSE(fs::exists(dir + "/bilgiler.yml"));
  EXPECT_TRUE(s.screens.labels().empty());
}

// Esc and Ctrl+C at the summary each exit with code 0 and the farewell, and no cancel line is
// printed. Each key gets fresh Surroundings so the two runs share no folder.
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
    // Leaving at the summary writes no config, just as a decline does.
    EXPECT_FALSE(fs::exists(s.installDir() + "/bilgiler.yml"));
  }
}

}  // namespace
