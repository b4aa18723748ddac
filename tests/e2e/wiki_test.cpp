// The help menu, its topics and its two repairs, driven in a pseudo-terminal against real
// GNU screen sessions in a private SCREENDIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pty.h"
#include "settings.h"
#include "testenv.h"

namespace {

const char* const kMainMenu = "ne yapmak istersiniz";
// The help menu's title is also a main menu entry; its back entry is its own.
const char* const kHelpMenu = "← Ana menüye dön";

const std::string kEnterScreenBox =
    "╭──────────────────────────────────────────────────────╮\n"
    "│  1. Screen içerisine nasıl girilir                   │\n"
    "│                                                      │\n"
    "│  Bir screen oturumuna girmek için:                   │\n"
    "│                                                      │\n"
    "│    screen -x <screen_adı>                            │\n"
    "│                                                      │\n"
    "│  Örnek:  screen -x tavlon                            │\n"
    "│  Çıkmak için (bot çalışmaya devam eder):  Ctrl+A, D  │\n"
    "╰──────────────────────────────────────────────────────╯\n";

const std::string kEditAccountsBox =
    "╭─────────────────────────────────────────────────────────────────────────────╮\n"
    "│  2. Bot hesapları nasıl düzenlenir                                          │\n"
    "│                                                                             │\n"
    "│  Bot hesaplarını düzenlemek için SFTP ile sunucuya bağlanın ve              │\n"
    "│  bot klasöründeki config dosyasını düzenleyin:                              │\n"
    "│                                                                             │\n"
    "│    bilgiler.yml                                                             │\n"
    "│                                                                             │\n"
    "│  bots: bölümüne oyuncu ekleyip/çıkarabilir, şifre/mod değiştirebilirsiniz.  │\n"
    "│  Değişiklikten sonra botu yeniden başlatmayı unutmayın (bkz. madde 3).      │\n"
    "╰─────────────────────────────────────────────────────────────────────────────╯\n";

const std::string kRestartBox =
    "╭────────────────────────────────────────────────────────────────────────╮\n"
    "│  3. Botu durdurduktan sonra nasıl başlatırım                           │\n"
    "│                                                                        │\n"
    "│  Botu durdurduktan sonra tekrar başlatmak için, ilgili screen'e girip  │\n"
    "│  sadece şunu yazın:                                                    │\n"
    "│                                                                        │\n"
    "│    npm start                                                           │\n"
    "│                                                                        │\n"
    "│  Screen'e girmek için:  screen -x <screen_adı>                         │\n"
    "╰────────────────────────────────────────────────────────────────────────╯\n";

const std::string kCloseBox =
    "╭─────────────────────────────────────────────────────────────────────────╮\n"
    "│  4. Yanlışlıkla screen açtım, nasıl kapatırım                           │\n"
    "│                                                                         │\n"
    "│  Yanlışlıkla açılan bir screen'i kapatmak için normalde screen'e girip  │\n"
    "│  Ctrl+A, K tuşlarına basarsınız. Aynı isimli birden fazla screen        │\n"
    "│  varsa screen ID'si (örn. 33253) ile ayırt edebilirsiniz.               │\n"
    "│                                                                         │\n"
    "│  İsterseniz bu işlemi sizin için otomatik yapabiliriz.                  │\n"
    "╰─────────────────────────────────────────────────────────────────────────╯\n";

const std::string kRebootBox =
    "╭──────────────────────────────────────────────────────────────────────────────────╮\n"
    "│  5. Reboot attım, ekran gitti, nasıl düzeltirim                                  │\n"
    "│                                                                                  │\n"
    "│  Sunucuyu yeniden başlattıktan sonra screen'ler kaybolur. Çözüm:                 │\n"
    "│  AFK bot klasörüne girip yeni bir screen oluşturmak ve 'npm start' çalıştırmak.  │\n"
    "│                                                                                  │\n"
    "│  İsterseniz bu işlemi sizin için otomatik yapabiliriz.                           │\n"
    "╰──────────────────────────────────────────────────────────────────────────────────╯\n";

const std::string kStarted =
    "✓ Bot başlatıldı (screen: tavlon)\n"
    "✔ Bot yeniden başlatıldı. Görüntülemek için: screen -x tavlon\n";

/// The test's environment (HOME, SCREENDIR and PATH as the scoped helpers left them).
PtyOptions options(const testenv::TempDir& tmp, bool stdoutToFile = true) {
  PtyOptions o;
  o.env = currentEnv();
  o.env["TERM"] = "xterm-256color";
  o.env["LANG"] = "C.UTF-8";
  o.cwd = tmp.path();
  if (stdoutToFile) o.stdoutPath = tmp / "stdout.txt";
  o.stderrPath = tmp / "stderr.txt";
  return o;
}

/// What stdout holds between the intro title and the farewell line, once the program has ended.
std::string body(const PtyProgram& p) {
  const std::string out = p.stdoutText();
  const std::string intro = "\n ZELMO AFK Bot Yönetim \n\n";
  const std::string farewell = std::string("\nİyi günler dileriz! Sunucu kiralamak için ") +
                               kSiteAddress + " adresini inceleyebilirsiniz.\n";
  const std::size_t from = out.find(intro);
  if (from == std::string::npos || out.size() < from + intro.size() + farewell.size() ||
      out.compare(out.size() - farewell.size(), farewell.size(), farewell) != 0) {
    ADD_FAILURE() << "stdout is not framed by the intro and the farewell:\n" << out;
    return out;
  }
  const std::size_t start = from + intro.size();
  return out.substr(start, out.size() - farewell.size() - start);
}

/// True when raw holds before, an SGR sequence carrying one of attrs, text and ESC[0m.
bool styled(const std::string& raw, const std::string& before, const std::string& text,
            std::initializer_list<std::string_view> attrs) {
  const std::string tail = text + "\x1b[0m";
  for (std::size_t at = raw.find(tail); at != std::string::npos; at = raw.find(tail, at + 1)) {
    if (at == 0 || raw[at - 1] != 'm') continue;
    const std::size_t sgr = raw.rfind("\x1b[", at);
    if (sgr == std::string::npos || sgr < before.size() ||
        raw.compare(sgr - before.size(), before.size(), before) != 0) {
      continue;
    }
    const std::string params = ";" + raw.substr(sgr + 2, at - 1 - (sgr + 2)) + ";";
    for (auto attr : attrs) {
      if (params.find(";" + std::string(attr) + ";") != std::string::npos) return true;
    }
  }
  return false;
}

/// Moves the cursor down and picks the entry.
void pick(PtyProgram& p, int downs) {
  for (int i = 0; i < downs; ++i) p.send(keys::kDown);
  p.send(keys::kEnter);
}

/// Waits until the help menu is drawn again after the last key.
bool helpMenuBack(PtyProgram& p, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  if (!p.expect(kHelpMenu, timeout)) return false;
  // The expect window can also hold the answered menu's last frame: wait for it on screen.
  for (int i = 0; i < 50 && p.screenText().find(kHelpMenu) == std::string::npos; ++i) {
    p.pump(std::chrono::milliseconds(50));
  }
  return p.screenText().find(kHelpMenu) != std::string::npos;
}

bool openHelp(PtyProgram& p) {
  if (!p.expect(kMainMenu)) return false;
  pick(p, 1);
  return p.expect(kHelpMenu);
}

/// From the help menu back to the main menu, then "3. Çıkış".
bool leaveFromHelp(PtyProgram& p) {
  pick(p, 5);
  if (!p.expect(kMainMenu)) return false;
  pick(p, 2);
  return p.expectExit(0);
}

std::string nameOf(const std::string& label) { return label.substr(label.find('.') + 1); }

/// From the main menu into the reboot repair, through "Evet" to the warning about running
/// sessions, up to the folder question.
bool reachFolderPastTheWarning(PtyProgram& p) {
  if (!openHelp(p)) return false;
  pick(p, 4);
  if (!p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?")) return false;
  p.send(keys::kEnter);
  if (!p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?")) return false;
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  return p.expect("AFK bot klasörü");
}

TEST(HelpMenu, TopicsPrintTheirBoxesAndTheMenuComesBackAtOnce) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 0);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 1);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 2);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 0);  // a fresh menu has its cursor on the first topic again
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  // The back entry prints nothing.
  EXPECT_EQ(body(p), kEnterScreenBox + kEditAccountsBox + kRestartBox + kEnterScreenBox);
  EXPECT_EQ(p.stderrText(), "");
}

TEST(HelpMenu, CommandsAndKeyHintsAreColouredOnATerminal) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp, /*stdoutToFile=*/false));
  ASSERT_TRUE(openHelp(p));
  pick(p, 0);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 1);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 2);
  ASSERT_TRUE(helpMenuBack(p));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));

  const std::string raw = p.raw();
  const std::initializer_list<std::string_view> cyan = {"36", "96", "38;5;6"},
                                                grey = {"90", "38;5;8"}, bold = {"1"};
  const struct {
    const char* what;
    std::string before, text;
    std::initializer_list<std::string_view> attrs;
  } kPieces[] = {
      {"topic 1 title", "", "1. Screen içerisine nasıl girilir", bold},
      {"topic 1 command", "  ", "screen -x <screen_adı>", cyan},
      {"topic 1 key hint", "devam eder):  ", "Ctrl+A, D", grey},
      {"topic 2 file", "  ", "bilgiler.yml", cyan},
      {"topic 3 command", "  ", "npm start", cyan},
  };
  for (const auto& piece : kPieces) {
    SCOPED_TRACE(piece.what);
    EXPECT_TRUE(styled(raw, piece.before, piece.text, piece.attrs)) << raw;
  }
  EXPECT_NE(raw.find("Screen'e girmek için:  screen -x <screen_adı> "), std::string::npos) << raw;
}

TEST(CloseRepair, WithoutSessionsThereIsNothingToClose) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kRight);  // "Hayır": back to the help menu without looking
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + kCloseBox +
                         "● Aktif screen oturumu bulunamadı, kapatılacak bir şey yok.\n");
}

TEST(CloseRepair, ClosesOneOfTwoSessionsOfTheSameName) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("my.bot"));
  ASSERT_TRUE(sd.create("my.bot"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);  // preset "Evet"
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  for (const auto& label : before) {
    EXPECT_NE(p.sinceSend().find(label + "  (isim: my.bot)"), std::string::npos) << label;
  }
  EXPECT_NE(p.sinceSend().find("← Vazgeç"), std::string::npos);
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("'" + before[0] + "' oturumu kapatılsın mı?"));
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  EXPECT_EQ(sd.labels(), std::vector<std::string>{before[1]});
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + "◇ 2 aktif screen bulundu:\n" +      //
                         "│   " + before[0] + "  (isim: my.bot)\n" +  //
                         "│   " + before[1] + "  (isim: my.bot)\n" +  //
                         "✓ '" + before[0] + "' kapatıldı\n");
}

TEST(CloseRepair, ASessionThatOutlivesTheQuitRequestIsReportedAsNotClosed) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("stubborn"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  // A screen that answers a quit request with success but leaves the session running.
  const std::string real = testenv::callOutput({"sh", "-c", "command -v screen"});
  ASSERT_FALSE(real.empty());
  const std::string bin = tmp / "bin";
  ASSERT_EQ(testenv::call({"mkdir", bin}), 0);
  ASSERT_TRUE(testenv::writeFile(bin + "/screen",
                                 "#!/bin/sh\n"
                                 "case \"$*\" in *'-X quit') exit 0 ;; esac\n"
                                 "exec " +
                                     real.substr(0, real.find('\n')) + " \"$@\"\n"));
  ASSERT_EQ(testenv::call({"chmod", "755", bin + "/screen"}), 0);

  PtyOptions o = options(tmp);
  o.env["PATH"] = bin + ":" + o.env["PATH"];
  PtyProgram p(o);
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("oturumu kapatılsın mı?"));
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + "◇ 1 aktif screen bulundu:\n│   " + before[0] +
                         "  (isim: stubborn)\n✗ '" + before[0] + "' kapatılamadı\n");
  EXPECT_EQ(sd.labels(), before);
}

TEST(CloseRepair, CancelAndTheDefaultFinalAnswerCloseNothing) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("keep"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  const std::string listed = "◇ 1 aktif screen bulundu:\n│   " + before[0] + "  (isim: keep)\n";

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  pick(p, 1);  // "← Vazgeç"
  ASSERT_TRUE(helpMenuBack(p));

  pick(p, 3);
  ASSERT_TRUE(p.expect("Screen kapatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);  // Enter alone: "Evet", the sessions are listed
  ASSERT_TRUE(p.expect("Hangi screen kapatılsın?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("oturumu kapatılsın mı?"));
  p.send(keys::kEnter);  // Enter alone: "Hayır"
  ASSERT_TRUE(helpMenuBack(p));
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kCloseBox + listed + kCloseBox + listed);
  EXPECT_EQ(sd.labels(), before);
}

TEST(RebootRepair, WithNoSessionTheDefaultsStartTheBotInTheInstallFolder) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  const std::string dir = home.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  // No warning in between: the folder question comes straight away.
  ASSERT_TRUE(p.expect("AFK bot klasörü"));
  EXPECT_NE(p.screenText().find(dir), std::string::npos) << p.screenText();
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  EXPECT_NE(p.screenText().find("tavlon"), std::string::npos) << p.screenText();
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));

  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  const std::vector<std::string> labels = sd.labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(nameOf(labels[0]), "tavlon");
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kRebootBox + kStarted);
}

TEST(RebootRepair, AWrongFolderShowsTheWindowAndTheRepairsErrorLine) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  const std::string missing = tmp / "yok";
  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("AFK bot klasörü"));
  p.send(std::string(200, '\x7f'));
  p.sendLine(missing);
  ASSERT_TRUE(p.expect("Screen adı"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p, std::chrono::seconds(30)));
  ASSERT_TRUE(leaveFromHelp(p));

  const std::string out = body(p);
  const std::string head = kRebootBox + "✗ Bot çalışmıyor: başlatma komutu kısa sürede sonlandı\n╭";
  const std::string tail =
      "╯\n✖ Bot başlatılamadı. Klasör yolunu ve 'npm' kurulumunu kontrol edin.\n";
  const auto middle = testenv::between(out, head, tail);
  ASSERT_TRUE(middle.has_value());
  // The shell's own complaint, from the window of the session, which stays.
  EXPECT_NE(out.find("can't cd to " + missing), std::string::npos) << out;
  const std::vector<std::string> labels = sd.labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(nameOf(labels[0]), "tavlon");
  EXPECT_FALSE(home.waitMarker(std::chrono::milliseconds(0)).has_value());
}

TEST(RebootRepair, TheNameQuestionRefusesALabelAndABlankName) {
  testenv::TempDir tmp;
  testenv::ScreenDir sd;
  ASSERT_TRUE(sd.create("victim"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 1u);
  PtyProgram p(options(tmp));
  ASSERT_TRUE(reachFolderPastTheWarning(p));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  // The close repair lists labels just before this question; one typed here is refused.
  p.send(std::string(12, '\x7f'));
  p.sendLine(before[0]);
  ASSERT_TRUE(p.expect("Screen adı nokta, bölü, iki nokta ya da boşluk içeremez"));
  p.send(std::string(40, '\x7f'));
  p.sendLine("  ");
  ASSERT_TRUE(p.expect("Screen adı boş olamaz"));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_EQ(body(p), kRebootBox +
                         "▲ Zaten 1 aktif screen var. Yine de yeni bir tane başlatmak isterseniz "
                         "devam edin.\n│   " +
                         before[0] + "\n");
  EXPECT_EQ(sd.labels(), before);
}

TEST(RebootRepair, TwoLeftoversGiveWayToOneSessionStartedFromALongFolder) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  // About 900 bytes: typed in one piece, screen would drop the start line without a word.
  std::string dir = home.home() + "/tavlon";
  while (dir.size() < 900)
    dir += "/" + std::string(std::min<std::size_t>(200, 900 - dir.size()), 'd');
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("tavlon"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);

  PtyProgram p(options(tmp));
  ASSERT_TRUE(reachFolderPastTheWarning(p));
  p.send(std::string(200, '\x7f'));
  p.sendLine(dir);
  ASSERT_TRUE(p.expect("Screen adı"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p, std::chrono::seconds(30)));

  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  const std::vector<std::string> after = sd.labels();
  ASSERT_EQ(after.size(), 1u) << testing::PrintToString(after);
  EXPECT_EQ(nameOf(after[0]), "tavlon");
  EXPECT_EQ(std::count(before.begin(), before.end(), after[0]), 0);
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kRebootBox +
                         "▲ Zaten 2 aktif screen var. Yine de yeni bir tane başlatmak isterseniz "
                         "devam edin.\n│   " +
                         before[0] + "\n│   " + before[1] + "\n" + kStarted);
}

TEST(RebootRepair, WithSessionsRunningItWarnsAndAsksBeforeReplacing) {
  testenv::TempDir tmp;
  testenv::BotHome home;
  testenv::ScreenDir sd;
  const std::string dir = home.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", home.repo(), dir}), 0);
  ASSERT_TRUE(sd.create("tavlon"));
  ASSERT_TRUE(sd.create("other"));
  const std::vector<std::string> before = sd.labels();
  ASSERT_EQ(before.size(), 2u);
  const std::string oldBot = nameOf(before[0]) == "tavlon" ? before[0] : before[1];
  const std::string other = oldBot == before[0] ? before[1] : before[0];
  const std::string warning =
      "▲ Zaten 2 aktif screen var. Yine de yeni bir tane başlatmak isterseniz devam edin.\n"
      "│   " +
      before[0] + "\n│   " + before[1] + "\n";

  PtyProgram p(options(tmp));
  ASSERT_TRUE(openHelp(p));
  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?"));
  p.send(keys::kEnter);  // Enter alone: "Hayır", nothing is started
  ASSERT_TRUE(helpMenuBack(p));
  EXPECT_EQ(sd.labels(), before);

  pick(p, 4);
  ASSERT_TRUE(p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?"));
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("AFK bot klasörü"));
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Screen adı"));
  p.send(keys::kEnter);
  ASSERT_TRUE(helpMenuBack(p));

  const auto marker = home.waitMarker(std::chrono::seconds(20));
  ASSERT_TRUE(marker.has_value()) << "npm start did not run";
  EXPECT_EQ(marker->cwd, dir);
  // The old "tavlon" gave way to a new one; the other session was left alone.
  const std::vector<std::string> after = sd.labels();
  std::vector<std::string> named;
  for (const auto& label : after) {
    if (nameOf(label) == "tavlon") named.push_back(label);
  }
  ASSERT_EQ(named.size(), 1u) << testing::PrintToString(after);
  EXPECT_NE(named[0], oldBot);
  EXPECT_NE(std::find(after.begin(), after.end(), other), after.end());
  EXPECT_EQ(after.size(), 2u);
  ASSERT_TRUE(leaveFromHelp(p));
  EXPECT_EQ(body(p), kRebootBox + warning + kRebootBox + warning + kStarted);
}

}  // namespace
