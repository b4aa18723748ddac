// What the install wizard's end-to-end tests share: the surroundings of one run (a HOME whose
// git reaches the fixture bot, a private screen folder, the tools on PATH), the questions'
// titles, and the steps that answer them and the texts they print.
#pragma once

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

namespace install_e2e {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Distinctive pieces of the questions' titles.
inline constexpr const char* kMainMenu = "ne yapmak istersiniz";
inline constexpr const char* kQDir = "Botların kurulacağı dizin";
inline constexpr const char* kQContinue = "Bazı bağımlılıklar eksik";
inline constexpr const char* kQServer = "Server IP / adresi";
inline constexpr const char* kQPort = "Port";
inline constexpr const char* kQVersion = "Minecraft sürümü";
inline constexpr const char* kQCount = "Kaç bot eklenecek";
inline constexpr const char* kQUser = "Kullanıcı adı";
inline constexpr const char* kQPassword = "Şifre";
inline constexpr const char* kQMode = "Oyun modu (/sv için)";
inline constexpr const char* kQHome = "Home adı (opsiyonel";
inline constexpr const char* kQSummary = "Bu bilgilerle kuruluma devam";
inline constexpr const char* kQClear =
    "boş değil ve bu botun bir kurulumu değil: içindeki her şey silinecek.";

inline const std::string kClear(64, '\x7f');
inline constexpr const char* kHomeInfo =
    "● Home adı: yazdığınız değer \"/home <değer>\" olarak kullanılır, sadece değeri yazın.\n";
inline constexpr const char* kAborted = "▲ Kurulum yarıda kesildi. Ana menüye dönülüyor.\n";
inline constexpr const char* kStep1 = "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n";
inline constexpr const char* kStep2 = "◇ 2/6 — Klasör oluşturuluyor\n";
inline const std::string kStep3Heading =
    "◇ 3/6 — Oyuncu bilgileri toplanıyor\n"
    "◇ Sunucu bilgileri (tüm botlar için ortak)\n";
// With the offered server, which leads to the tests' game server (see testenv::BotHome).
inline const std::string kStep3 =
    kStep3Heading + "✓ Sunucu yanıt verdi: Paper 1.21.8, 0/20 oyuncu\n";

using testenv::box;

inline std::string farewell() {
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
inline std::string body(const PtyProgram& p) {
  const std::string marker = " ZELMO AFK Bot Yönetim \n\n";
  std::string out = p.stdoutText();
  std::size_t at = out.find(marker);
  return at == std::string::npos ? "(no intro in stdout)\n" + out : out.substr(at + marker.size());
}

/// Waits for a question, replaces what its field holds when clear is set, types text, Enter.
inline bool answer(PtyProgram& p, const char* question, std::string_view text, bool clear = false) {
  if (!p.expect(question)) return false;
  if (clear) p.send(kClear);
  if (!text.empty()) p.send(text);
  p.send(keys::kEnter);
  return true;
}

/// Enter at a field whose entry is wrong: its message shows and the question stays open.
inline bool rejected(PtyProgram& p, std::string_view message) {
  p.send(keys::kEnter);
  return p.expect(message);
}

struct Account {
  std::string user, password, home;
};

/// From the main menu through the directory question and step 2 up to the summary question,
/// keeping the offered server, port, version and game mode.
inline bool reachSummary(PtyProgram& p, const std::vector<Account>& accounts) {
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
inline std::string collected(const std::vector<Account>& accounts) {
  std::string out;
  for (std::size_t k = 0; k < accounts.size(); ++k) {
    std::string n = std::to_string(k + 1);
    out += "◇ Bot " + n + "/" + std::to_string(accounts.size()) + " bilgileri\n" + kHomeInfo +
           "✔ Bot " + n + " eklendi: " + accounts[k].user + "\n";
  }
  return out;
}

inline std::string summary(const std::string& dir, const std::vector<Account>& accounts,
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
inline std::string throughStepFive(const Surroundings& s, const std::vector<Account>& accounts) {
  return std::string(kStep1) + "✓ Bağımlılıklar hazır\n" + kStep2 +
         "✓ Klasör oluşturuldu: " + s.installDir() + "\n" + kStep3 + collected(accounts) +
         summary(s.installDir(), accounts) +
         "◇ 4/6 — Config dosyası yazılıyor\n✓ Config yazıldı: " + s.installDir() +
         "/bilgiler.yml (" + std::to_string(accounts.size()) +
         " bot)\n◇ 5/6 — Bağımlılıklar kuruluyor\n";
}

/// Back in the main menu after the wizard: leaving it through "3. Çıkış" must work.
inline bool leaveThroughMenu(PtyProgram& p) {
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
inline bool stopAfterTheDependencyCheck(PtyProgram& p) {
  if (!answer(p, kMainMenu, "") || !p.expect(kQContinue)) return false;
  p.send(keys::kEnter);
  return leaveThroughMenu(p);
}

using testenv::YamlFile;

}  // namespace install_e2e
