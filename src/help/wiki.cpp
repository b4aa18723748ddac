// The help menu, its explanatory topics and the two repairs that drive screen themselves.
#include "help/wiki.h"

#include <string>
#include <vector>

#include "bot/lock.h"
#include "bot/screen.h"
#include "bot/start.h"
#include "bot/stop.h"
#include "install/steps.h"
#include "ui/ui.h"

namespace {

// Value of the close repair's last entry; a listed label always starts with a digit.
constexpr const char* kCancelValue = "__cancel__";

}  // namespace

// Values other than the listed ones just show the menu again; only "back" leaves the loop.
void wikiMenu() {
  const std::vector<menuOption> options = {
      {"1", "1. Screen içerisine nasıl girilir?"},
      {"2", "2. Bot hesapları nasıl düzenlenir?"},
      {"3", "3. Botu durdurduktan sonra nasıl başlatırım?"},
      {"4", "4. Yanlışlıkla screen açtım, nasıl kapatırım?"},
      {"5", "5. Reboot attım, ekran gitti, nasıl düzeltirim?"},
      {"back", "← Ana menüye dön"},
  };
  for (;;) {
    const std::string choice = menuSelect("Wiki / Yardım", options);
    if (choice == "1") {
      topicEnterScreen();
    } else if (choice == "2") {
      topicEditAccounts();
    } else if (choice == "3") {
      topicRestart();
    } else if (choice == "4") {
      topicCloseScreen();
    } else if (choice == "5") {
      topicFixAfterReboot();
    } else if (choice == "back") {
      return;
    }
  }
}

void topicEnterScreen() {
  note("1. Screen içerisine nasıl girilir",
       {
           "Bir screen oturumuna girmek için:",
           "",
           "  " + render(accentStyle, "screen -x <screen_adı>"),
           "",
           "Örnek:  screen -x tavlon",
           "Çıkmak için (bot çalışmaya devam eder):  " + render(mutedStyle, "Ctrl+A, D"),
       });
}

void topicEditAccounts() {
  note("2. Bot hesapları nasıl düzenlenir",
       {
           "Bot hesaplarını düzenlemek için SFTP ile sunucuya bağlanın ve",
           "bot klasöründeki config dosyasını düzenleyin:",
           "",
           "  " + render(accentStyle, "bilgiler.yml"),
           "",
           "bots: bölümüne oyuncu ekleyip/çıkarabilir, şifre/mod değiştirebilirsiniz.",
           "Değişiklikten sonra botu yeniden başlatmayı unutmayın (bkz. madde 3).",
       });
}

void topicRestart() {
  note("3. Botu durdurduktan sonra nasıl başlatırım",
       {
           "Botu durdurduktan sonra tekrar başlatmak için, ilgili screen'e girip",
           "sadece şunu yazın:",
           "",
           "  " + render(accentStyle, "npm start"),
           "",
           "Screen'e girmek için:  screen -x <screen_adı>",
       });
}

void topicCloseScreen() {
  note("4. Yanlışlıkla screen açtım, nasıl kapatırım",
       {
           "Yanlışlıkla açılan bir screen'i kapatmak için normalde screen'e girip",
           render(mutedStyle, "Ctrl+A, K") +
               " tuşlarına basarsınız. Aynı isimli birden fazla screen",
           "varsa screen ID'si (örn. 33253) ile ayırt edebilirsiniz.",
           "",
           "İsterseniz bu işlemi sizin için otomatik yapabiliriz.",
       });
  // The question defaults to yes; declining leaves with nothing changed.
  if (!confirm("Screen kapatma işlemini sizin için otomatik yapalım mı?", true)) return;

  // This listing feeds both the menu and the later lookup of the chosen session.
  const std::vector<screenSession> sessions = listSessions();
  if (sessions.empty()) {
    logInfo("Aktif screen oturumu bulunamadı, kapatılacak bir şey yok.");
    return;
  }
  logStep(std::to_string(sessions.size()) + " aktif screen bulundu:");
  std::vector<menuOption> options;
  options.reserve(sessions.size() + 1);
  for (const auto& s : sessions) {
    logMessage("  " + render(accentStyle, s.label) + "  (isim: " + s.name + ")");
    options.push_back({s.label, s.label + "  (isim: " + s.name + ")"});
  }
  options.push_back({kCancelValue, "← Vazgeç"});

  const std::string label = menuSelect("Hangi screen kapatılsın?", options);
  if (label == kCancelValue) return;
  // Closing is destructive, so this confirmation defaults to no.
  if (!confirm("'" + label + "' oturumu kapatılsın mı?", false)) return;

  // The run lock is taken only after every question, so it is not held while the user is deciding;
  // without it the repair stops here.
  const auto lock = takeRunLock();
  if (!lock) return;
  // The quit request's own status is not trusted either way: only a fresh listing, and no
  // process of its bot left, tell that the session is gone.
  screenSession chosen;
  // The label is matched against the same listing the menu was built from; a later match with the
  // same label would win.
  for (const auto& s : sessions) {
    if (s.label == label) chosen = s;
  }
  stopOutcome out;
  // endSession runs inside the spinner and fills out through the reference capture.
  withSpinner("'" + label + "' kapatılıyor...", [&] { out = endSession(chosen); });
  if (out.done()) {
    checkLine(" '" + label + "' kapatıldı");
  } else {
    crossLine(" '" + label + "' kapatılamadı");
    // Leftover bot processes and a failed listing are reported separately, and both can appear.
    if (!out.survivors.empty())
      logError("Botun süreçleri hâlâ çalışıyor: " + pidList(out.survivors));
    if (out.error) logError("screen oturumları okunamadı: " + *out.error);
  }
}

void topicFixAfterReboot() {
  note("5. Reboot attım, ekran gitti, nasıl düzeltirim",
       {
           "Sunucuyu yeniden başlattıktan sonra screen'ler kaybolur. Çözüm:",
           "AFK bot klasörüne girip yeni bir screen oluşturmak ve 'npm start' çalıştırmak.",
           "",
           "İsterseniz bu işlemi sizin için otomatik yapabiliriz.",
       });
  if (!confirm("Yeniden başlatma işlemini sizin için otomatik yapalım mı?", true)) return;

  const std::vector<screenSession> sessions = listSessions();
  // Existing sessions are listed as a warning, and going on needs a second yes, which defaults to
  // no.
  if (!sessions.empty()) {
    logWarn("Zaten " + std::to_string(sessions.size()) +
            " aktif screen var. Yine de yeni bir tane başlatmak isterseniz devam edin.");
    for (const auto& s : sessions) logMessage("  " + render(accentStyle, s.label));
    if (!confirm("Yine de yeni bir screen oluşturup botu başlatalım mı?", false)) return;
  }

  const std::string dir =
      askText("AFK bot klasörü", defaultDir(), defaultDir(), validateInstallDir);
  const std::string name =
      askText("Screen adı", kDefaultSessionName, kDefaultSessionName, validateSessionName);
  // As with the close repair, the lock is taken after the prompts and before anything is started.
  const auto lock = takeRunLock();
  if (!lock) return;
  const std::string failed = "Bot başlatılamadı. Klasör yolunu ve 'npm' kurulumunu kontrol edin.";
  // The folder is checked before any session is made, so a wrong path leaves no stray session
  // behind.
  if (!startDirExists(dir)) {
    logError(failed);
    return;
  }
  // This snapshot lets the cleanup tell new sessions from old ones.
  const std::vector<screenSession> before = sessionsNamed(name);
  if (const startOutcome started = startBot(dir, name)) {
    endOfStart(started, "Bot yeniden başlatıldı. Görüntülemek için: screen -x " + name);
    return;
  }
  // The session made for a bot that did not start is a stray one, what the close repair is
  // for: its last lines have been shown, and the log keeps them. Sessions that start could
  // not replace stay as they were.
  for (const auto& s : sessionsNamed(name)) {
    // For example, if before holds "123.tavlon" and the listing now shows "123.tavlon" and
    // "456.tavlon", only 456 is ended; endSession's outcome is not checked here.
    bool old = false;
    for (const auto& b : before) old = old || b.label == s.label;
    if (!old) endSession(s);
  }
  // The same message covers both a missing folder and a start that failed.
  logError(failed);
}
