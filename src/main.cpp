// Entry point: the command line, banner, main menu and the install wizard.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "cli.h"
#include "commands.h"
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
                                               defaultDir(), required("Dizin"));

  logStep("2/6 — Klasör oluşturuluyor");
  // Unattended, a folder that the wizard would ask about before clearing it is refused.
  if (!cloneRepo(dir, unattended ? ClearPolicy::Refuse : ClearPolicy::Ask)) {
    return fail("Klasör oluşturulamadı.", unattended);
  }

  logStep("3/6 — Oyuncu bilgileri toplanıyor");
  const serverDetails server = unattended ? answers->server : collectServer();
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
  if (!installDependencies(dir)) return fail("Bağımlılıklar kurulamadı.", unattended);

  logStep("6/6 — Bot screen içinde başlatılıyor");
  if (!startBot(dir, kDefaultSessionName)) return fail("Bot başlatılamadı.", unattended);

  showDone(dir, bots.size());
  logSuccess("Başarılı! Botlar arka planda çalışıyor.");
  return true;
}

void runInstall() { runSteps(nullptr); }

/// install --answers: the file checked whole before any step runs.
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

/// A quit key at a spinner of a command: the status of an interrupted program.
void exitInterrupted() {
  std::fflush(stdout);
  std::exit(130);
}

/// Everything but the main menu; the process's exit status.
int runCommandLine(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n%s\n", parsed.error.c_str(), std::string(kUsageHint).c_str());
    return 2;
  }
  const CommandLine& line = parsed.line;
  switch (line.command) {
    case Command::Help:
      write(usageText());
      return 0;
    case Command::Version:
      write(std::string("tavlon ") + kVersion + "\n");
      return 0;
    case Command::Menu:
      break;
    default:
      setUnattended(isatty(STDOUT_FILENO) == 1);
      setQuitHandler(exitInterrupted);
      return line.command == Command::Install ? installFromAnswers(line.answers) : runCommand(line);
  }
  return 2;
}

const std::vector<menuOption> kMainMenu = {
    {"create", "1. Bot Oluşturma İşlemleri"},
    {"wiki", "2. Wiki / Yardım"},
    {"exit", "3. Çıkış"},
};

}  // namespace

int main(int argc, char** argv) {
  // Under a file-size limit smaller than bilgiler.yml, the write fails with its error and its
  // temporary file is removed, instead of the signal ending the program halfway through.
  std::signal(SIGXFSZ, SIG_IGN);
  // defaultDir is fixed before anything is printed; it reads HOME only once.
  defaultDir();
  if (argc > 1) return runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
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
