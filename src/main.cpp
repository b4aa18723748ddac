// Entry point: the command line, or the banner and the main menu.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/commands.h"
#include "app/wizard.h"
#include "help/wiki.h"
#include "install/steps.h"
#include "settings.h"
#include "sys/secrets.h"
#include "sys/spawn.h"
#include "tui/terminfo.h"
#include "ui/ui.h"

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
  // Nearly every run reads bilgiler.yml, which holds the accounts' passwords (status, the
  // watcher, update, the wait for the accounts after each start, the wizard and the accounts
  // commands): no run leaves a core file, and none can be read by a debugger of the same user.
  platform::guardSecrets();
  // Under a file-size limit smaller than bilgiler.yml, the write fails with its error and its
  // temporary file is removed, instead of the signal ending the program halfway through.
  std::signal(SIGXFSZ, SIG_IGN);
  // defaultDir is fixed before anything is printed; it reads HOME only once.
  defaultDir();
  // A quit key at a spinner ends the programs the step runs.
  setSpinnerStop(stopRunningChildren);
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
