// Starting the bot in a detached screen session, checked a few seconds later.
#pragma once

#include <string>
#include <string_view>

/// Name of the screen session the wizard starts the bot in, offered again after a reboot.
inline constexpr const char* kDefaultSessionName = "tavlon";

/// The outcome of a start: true when the bot runs; allConnected false when it runs but fewer
/// of the accounts in its bilgiler.yml reached the server.
struct startOutcome {
  bool started = false;
  bool allConnected = true;
  explicit operator bool() const { return started; }
};

/// True when dir is a folder; else prints the cross line " Kurulum dizini bulunamadı: <dir>",
/// and nothing is to be started.
bool startDirExists(const std::string& dir);
/// Replaces every session named sessionName with a new one that runs the bot from dir; true
/// only when the bot still runs in it a few seconds after its start line. Then waits for the
/// accounts' connections to the server and reports them.
startOutcome startBot(const std::string& dir, const std::string& sessionName);
/// The last line after a start: success when every account connected, else the warning
/// "Bot çalışıyor, ancak hesapların hepsi sunucuya bağlanamadı.".
void endOfStart(const startOutcome& outcome, std::string_view success);
