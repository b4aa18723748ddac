// What the help menu's end-to-end tests share: the boxes of its topics, the run's
// surroundings, and the steps through its menus.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pty.h"
#include "settings.h"
#include "testenv.h"

namespace wiki_e2e {

// The substring expect waits for before the tests treat the main menu as drawn.
inline constexpr const char* kMainMenu = "ne yapmak istersiniz";
// The help menu's title is also a main menu entry; its back entry is its own.
inline constexpr const char* kHelpMenu = "← Ana menüye dön";

// The boxes are compared byte for byte with stdout through body(). Each border is as wide as the
// longest text line plus its padding, so any change to the program's text means the border lengths
// here must change too.
inline const std::string kEnterScreenBox =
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

inline const std::string kEditAccountsBox =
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

inline const std::string kRestartBox =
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

inline const std::string kCloseBox =
    "╭─────────────────────────────────────────────────────────────────────────╮\n"
    "│  4. Yanlışlıkla screen açtım, nasıl kapatırım                           │\n"
    "│                                                                         │\n"
    "│  Yanlışlıkla açılan bir screen'i kapatmak için normalde screen'e girip  │\n"
    "│  Ctrl+A, K tuşlarına basarsınız. Aynı isimli birden fazla screen        │\n"
    "│  varsa screen ID'si (örn. 33253) ile ayırt edebilirsiniz.               │\n"
    "│                                                                         │\n"
    "│  İsterseniz bu işlemi sizin için otomatik yapabiliriz.                  │\n"
    "╰─────────────────────────────────────────────────────────────────────────╯\n";

inline const std::string kRebootBox =
    "╭──────────────────────────────────────────────────────────────────────────────────╮\n"
    "│  5. Reboot attım, ekran gitti, nasıl düzeltirim                                  │\n"
    "│                                                                                  │\n"
    "│  Sunucuyu yeniden başlattıktan sonra screen'ler kaybolur. Çözüm:                 │\n"
    "│  AFK bot klasörüne girip yeni bir screen oluşturmak ve 'npm start' çalıştırmak.  │\n"
    "│                                                                                  │\n"
    "│  İsterseniz bu işlemi sizin için otomatik yapabiliriz.                           │\n"
    "╰──────────────────────────────────────────────────────────────────────────────────╯\n";

// The two lines stdout holds once the reboot repair has started the bot.
inline const std::string kStarted =
    "✓ Bot başlatıldı (screen: tavlon)\n"
    "✔ Bot yeniden başlatıldı. Görüntülemek için: screen -x tavlon\n";

/// The test's environment (HOME, SCREENDIR and PATH as the scoped helpers left them).
inline PtyOptions options(const testenv::TempDir& tmp, bool stdoutToFile = true) {
  PtyOptions o;
  // The test's own environment is the base, so HOME, SCREENDIR and PATH as set by the scoped
  // helpers reach the program.
  o.env = currentEnv();
  // TERM and LANG are fixed, so the output does not depend on the terminal that runs the tests.
  o.env["TERM"] = "xterm-256color";
  o.env["LANG"] = "C.UTF-8";
  o.cwd = tmp.path();
  // When stdoutToFile is false no stdoutPath is set and stdout is not sent to a file.
  if (stdoutToFile) o.stdoutPath = tmp / "stdout.txt";
  o.stderrPath = tmp / "stderr.txt";
  return o;
}

/// What stdout holds between the intro title and the farewell line, once the program has ended.
inline std::string body(const PtyProgram& p) {
  const std::string out = p.stdoutText();
  const std::string intro = "\n ZELMO AFK Bot Yönetim \n\n";
  const std::string farewell = std::string("\nİyi günler dileriz! Sunucu kiralamak için ") +
                               kSiteAddress + " adresini inceleyebilirsiniz.\n";
  const std::size_t from = out.find(intro);
  // The size check keeps the intro and the farewell from overlapping, so the length passed to
  // substr below cannot wrap. For example, if out is "…\n ZELMO AFK Bot Yönetim \n\nA\n" followed
  // by the farewell, the result is "A\n".
  if (from == std::string::npos || out.size() < from + intro.size() + farewell.size() ||
      out.compare(out.size() - farewell.size(), farewell.size(), farewell) != 0) {
    // This is a non-fatal failure, and the whole stdout is returned, so the caller's comparison
    // also fails and shows the full text.
    ADD_FAILURE() << "stdout is not framed by the intro and the farewell:\n" << out;
    return out;
  }
  const std::size_t start = from + intro.size();
  return out.substr(start, out.size() - farewell.size() - start);
}

/// True when raw holds before, an SGR sequence carrying one of attrs, text and ESC[0m.
inline bool styled(const std::string& raw, const std::string& before, const std::string& text,
                   std::initializer_list<std::string_view> attrs) {
  const std::string tail = text + "\x1b[0m";
  for (std::size_t at = raw.find(tail); at != std::string::npos; at = raw.find(tail, at + 1)) {
    // The text must directly follow an SGR sequence, which ends in 'm'; any other occurrence is
    // skipped.
    if (at == 0 || raw[at - 1] != 'm') continue;
    // The nearest ESC[ before the text starts that sequence, and before must sit immediately ahead
    // of it.
    const std::size_t sgr = raw.rfind("\x1b[", at);
    if (sgr == std::string::npos || sgr < before.size() ||
        raw.compare(sgr - before.size(), before.size(), before) != 0) {
      continue;
    }
    // Both ends are wrapped in semicolons so that each attribute matches whole. For example,
    // ESC[1;32m gives ";1;32;", which matches "1" and "32" but not "3".
    const std::string params = ";" + raw.substr(sgr + 2, at - 1 - (sgr + 2)) + ";";
    for (auto attr : attrs) {
      if (params.find(";" + std::string(attr) + ";") != std::string::npos) return true;
    }
  }
  return false;
}

/// Moves the cursor down and picks the entry.
inline void pick(PtyProgram& p, int downs) {
  for (int i = 0; i < downs; ++i) p.send(keys::kDown);
  p.send(keys::kEnter);
}

/// Waits until the help menu is drawn again after the last key.
inline bool helpMenuBack(PtyProgram& p,
                         std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  if (!p.expect(kHelpMenu, timeout)) return false;
  // The expect window can also hold the answered menu's last frame: wait for it on screen.
  for (int i = 0; i < 50 && p.screenText().find(kHelpMenu) == std::string::npos; ++i) {
    p.pump(std::chrono::milliseconds(50));
  }
  return p.screenText().find(kHelpMenu) != std::string::npos;
}

inline bool openHelp(PtyProgram& p) {
  if (!p.expect(kMainMenu)) return false;
  // One down from the first main menu entry selects the help entry.
  pick(p, 1);
  return p.expect(kHelpMenu);
}

/// From the help menu back to the main menu, then "3. Çıkış".
inline bool leaveFromHelp(PtyProgram& p) {
  // Five downs from the first topic pass the five topics and reach the back entry.
  pick(p, 5);
  if (!p.expect(kMainMenu)) return false;
  // Two downs on the main menu reach the third entry, and the program must then exit with status
  // 0.
  pick(p, 2);
  return p.expectExit(0);
}

// Returns the text after the first dot, so "4242.my.bot" gives "my.bot". With no dot, find returns
// npos, npos + 1 wraps to 0, and the whole label comes back.
inline std::string nameOf(const std::string& label) { return label.substr(label.find('.') + 1); }

/// From the main menu into the reboot repair, through "Evet" to the warning about running
/// sessions, up to the folder question.
inline bool reachFolderPastTheWarning(PtyProgram& p) {
  if (!openHelp(p)) return false;
  // Four downs from the first topic reach the fifth, the reboot repair.
  pick(p, 4);
  if (!p.expect("Yeniden başlatma işlemini sizin için otomatik yapalım mı?")) return false;
  // Enter alone takes the preset "Evet", and because sessions are running the warning comes next.
  p.send(keys::kEnter);
  if (!p.expect("Yine de yeni bir screen oluşturup botu başlatalım mı?")) return false;
  // As at the close repair's final question, Left then Enter confirms instead of taking the
  // preset, which lets the flow go on to the folder question.
  p.send(keys::kLeft);
  p.send(keys::kEnter);
  return p.expect("AFK bot klasörü");
}

}  // namespace wiki_e2e
