// The install wizard: its six steps in order, asked on the terminal or read from an answers file.
#include "app/wizard.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/answers.h"
#include "bot/lock.h"
#include "bot/start.h"
#include "install/config.h"
#include "install/node.h"
#include "install/nodeneed.h"
#include "install/records.h"
#include "install/steps.h"
#include "ui/ui.h"

namespace {

/// The two lines of a failed step; an unattended install has no menu to return to.
bool fail(std::string_view message, bool unattended) {
  logError(message);
  logWarn(unattended ? "Kurulum yarıda kesildi." : "Kurulum yarıda kesildi. Ana menüye dönülüyor.");
  return false;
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

/// The six steps of the install. Without answers the operator is asked everything; with them
/// nothing is asked and the steps print the same lines. True when the bot runs at the end.
bool runSteps(const InstallAnswers* answers) {
  const bool unattended = answers != nullptr;
  logStep("1/6 — Sistem bağımlılıkları kontrol ediliyor");
  if (!precheck() &&
      (unattended ||
       !confirm("Bazı bağımlılıklar eksik. Yine de devam etmek istiyor musunuz?", false))) {
    logWarn("Kurulum iptal edildi. Eksik paketleri kurup tekrar deneyin.");
    return false;
  }

  const std::string dir = unattended ? answers->dir
                                     : askText("Botların kurulacağı dizin", defaultDir(),
                                               defaultDir(), validateInstallDir);

  // From here on the run changes the folder and the bot: one run at a time.
  const auto lock = takeRunLock();
  if (!lock) return fail("Klasör oluşturulamadı.", unattended);

  logStep("2/6 — Klasör oluşturuluyor");
  // Unattended, a folder that the wizard would ask about before clearing it is refused.
  if (!cloneRepo(dir, unattended ? ClearPolicy::Refuse : ClearPolicy::Ask)) {
    return fail("Klasör oluşturulamadı.", unattended);
  }

  logStep("3/6 — Oyuncu bilgileri toplanıyor");
  serverDetails server = unattended ? answers->server : collectServer();
  if (unattended) {
    const serverCheck check = checkServer(server.address, server.port);
    if (!answers->versionGiven && check.reachable) {
      server.version = offeredVersion(check);
    }
  }
  const std::vector<botInfo> bots = unattended ? answers->bots : collectBots();
  showSummary(dir, server.address, server.port, server.version, bots);
  if (!unattended && !confirm("Bu bilgilerle kuruluma devam edilsin mi?", true)) {
    logWarn("Kurulum iptal edildi.");
    return false;
  }

  logStep("4/6 — Config dosyası yazılıyor");
  if (!writeConfigStep(dir, server.address, server.port, server.version, bots)) {
    return fail("Config yazılamadı.", unattended);
  }

  logStep("5/6 — Bağımlılıklar kuruluyor");
  settleBotNode(dir, unattended ? answers->node : NodeChoice::Ask, machineName());
  if (!installDependencies(dir)) return fail("Bağımlılıklar kurulamadı.", unattended);

  logStep("6/6 — Bot screen içinde başlatılıyor");
  const startOutcome started = startBot(dir, kDefaultSessionName);
  if (!started) return fail("Bot başlatılamadı.", unattended);

  showDone(dir, bots.size());
  endOfStart(started, "Başarılı! Botlar arka planda çalışıyor.");
  return true;
}

}  // namespace

void runInstall() { runSteps(nullptr); }

int installFromAnswers(const std::string& path) {
  const AnswersFile file = readAnswersFile(path);
  std::vector<std::string> errors;
  AnswersResult parsed;
  if (file.error) {
    errors.push_back(*file.error);
  } else {
    parsed = parseAnswers(file.text, defaultDir());
    errors = parsed.errors;
  }
  if (!errors.empty()) {
    for (const auto& e : errors) logError(e);
    logWarn("Kurulum başlamadı: yanıt dosyasını düzeltip tekrar deneyin.");
    return 1;
  }
  return runSteps(&parsed.answers) ? 0 : 1;
}
