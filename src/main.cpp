// Entry point: banner, main menu and the install wizard.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "platform/terminfo.h"
#include "records.h"
#include "settings.h"
#include "steps.h"
#include "ui.h"
#include "wiki.h"

namespace {

/// TEMBIROZ in ANSI Shadow letters: a leading line feed, six rows of 64 columns.
constexpr std::string_view kBrandBanner =
    "\n"
    "████████╗███████╗███╗   ███╗██████╗ ██╗██████╗  ██████╗ ███████╗\n"
    "╚══██╔══╝██╔════╝████╗ ████║██╔══██╗██║██╔══██╗██╔═══██╗╚══███╔╝\n"
    "   ██║   █████╗  ██╔████╔██║██████╔╝██║██████╔╝██║   ██║  ███╔╝ \n"
    "   ██║   ██╔══╝  ██║╚██╔╝██║██╔══██╗██║██╔══██╗██║   ██║ ███╔╝  \n"
    "   ██║   ███████╗██║ ╚═╝ ██║██████╔╝██║██║  ██║╚██████╔╝███████╗\n"
    "   ╚═╝   ╚══════╝╚═╝     ╚═╝╚═════╝ ╚═╝╚═╝  ╚═╝ ╚═════╝ ╚══════╝";

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printFarewell() {
  outro("İyi günler dileriz! Sunucu kiralamak için " + render(accentStyle, kSiteAddress) +
        " adresini inceleyebilirsiniz.");
  std::fflush(stdout);
}

/// Farewell line and exit status 0, from whatever question the operator left.
void exitWithFarewell() {
  printFarewell();
  std::exit(0);
}

void showBanner() {
  // A terminal without cursor motion would print the clearing sequence as text.
  if (platform::terminalMovesCursor()) write("\x1b[2J\x1b[H");
  write(render(warnStyle, kBrandBanner));
  write("\n\n");
}

void fail(std::string_view message) {
  logError(message);
  logWarn("Kurulum yarıda kesildi. Ana menüye dönülüyor.");
}

void showSummary(const std::string& dir, std::string_view address, std::int64_t port,
                 std::string_view version, const std::vector<botInfo>& bots) {
  std::vector<std::string> lines = {
      "Dizin:   " + dir,
      "Sunucu:  " + std::string(address) + ":" + std::to_string(port) + " (" +
          std::string(version) + ")",
      std::string("Screen:  ") + kDefaultSessionName,
      "",
  };
  for (std::size_t k = 0; k < bots.size(); ++k) {
    std::string line =
        "Bot " + std::to_string(k + 1) + ": " + bots[k].username + " | mod: " + bots[k].mode;
    if (!bots[k].home.empty()) line += " | home: " + bots[k].home;
    lines.push_back(std::move(line));
  }
  note("Özet", lines);
}

void showDone(const std::string& dir, std::size_t botCount) {
  note("Kurulum tamamlandı", {
                                 "Dizin:   " + dir,
                                 std::string("Screen:  ") + kDefaultSessionName,
                                 "Bot:     " + std::to_string(botCount) + " adet",
                                 "",
                                 "Oturumu görüntüle:  " + render(accentStyle, "screen -x tavlon"),
                                 "Çıkmak için:        " + render(mutedStyle, "Ctrl+A, D"),
                             });
}

void runInstall() {
  logStep("1/6 — Sistem bağımlılıkları kontrol ediliyor");
  if (!precheck() &&
      !confirm("Bazı bağımlılıklar eksik. Yine de devam etmek istiyor musunuz?", false)) {
    logWarn("Kurulum iptal edildi. Eksik paketleri kurup tekrar deneyin.");
    return;
  }

  const std::string dir =
      askText("Botların kurulacağı dizin", defaultDir(), defaultDir(), required("Dizin"));

  logStep("2/6 — Klasör oluşturuluyor");
  if (!cloneRepo(dir)) return fail("Klasör oluşturulamadı.");

  logStep("3/6 — Oyuncu bilgileri toplanıyor");
  const serverDetails server = collectServer();
  const std::vector<botInfo> bots = collectBots();
  showSummary(dir, server.address, server.port, server.version, bots);
  if (!confirm("Bu bilgilerle kuruluma devam edilsin mi?", true)) {
    logWarn("Kurulum iptal edildi.");
    return;
  }

  logStep("4/6 — Config dosyası yazılıyor");
  if (!writeConfigStep(dir, server.address, server.port, server.version, bots)) {
    return fail("Config yazılamadı.");
  }

  logStep("5/6 — Bağımlılıklar kuruluyor");
  if (!installDependencies(dir)) return fail("Bağımlılıklar kurulamadı.");

  logStep("6/6 — Bot screen içinde başlatılıyor");
  if (!startBot(dir, kDefaultSessionName)) return fail("Bot başlatılamadı.");

  showDone(dir, bots.size());
  logSuccess("Başarılı! Botlar arka planda çalışıyor.");
}

const std::vector<menuOption> kMainMenu = {
    {"create", "1. Bot Oluşturma İşlemleri"},
    {"wiki", "2. Wiki / Yardım"},
    {"exit", "3. Çıkış"},
};

}  // namespace

int main() {
  // Under a file-size limit smaller than bilgiler.yml, the write fails with its error and its
  // temporary file is removed, instead of the signal ending the program halfway through.
  std::signal(SIGXFSZ, SIG_IGN);
  // defaultDir is fixed before anything is printed; it reads HOME only once.
  defaultDir();
  setQuitHandler(exitWithFarewell);

  showBanner();
  intro(" ZELMO AFK Bot Yönetim ");
  for (;;) {
    const std::string choice = menuSelect("Ana Menü — ne yapmak istersiniz?", kMainMenu);
    if (choice == "exit") break;
    if (choice == "create") {
      runInstall();
    } else if (choice == "wiki") {
      wikiMenu();
    }
  }
  printFarewell();
  return 0;
}
