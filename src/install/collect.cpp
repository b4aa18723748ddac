// The questions of the install: the game server, then one to ten accounts.
#include "install/steps.h"
#include "settings.h"
#include "ui/ui.h"

// Pings the server under a spinner and prints the result line, which says the install may go on
// anyway; the check is returned whether or not the server answered.
serverCheck checkServer(const std::string& address, std::int64_t port) {
  serverCheck check;
  withSpinner("Sunucu kontrol ediliyor...", [&] { check = pingServer(address, port); });
  printPingLine(check, " Kurulum yine de sürebilir.");
  return check;
}

std::string offeredVersion(const serverCheck& check) {
  // The offered version is the number found in the server's reported version name, and only when
  // the server was reachable; with no answer or no number found, "1.21.8" is offered.
  const std::string number = check.reachable ? slp::versionNumberIn(check.answer.versionName) : "";
  return number.empty() ? "1.21.8" : number;
}

serverDetails collectServer() {
  logStep("Sunucu bilgileri (tüm botlar için ortak)");
  serverDetails server;
  server.address = askText("Server IP / adresi", kDefaultServerHost, kDefaultServerHost,
                           required("Server adresi"));
  server.port = decimalValue(askText("Port", "25565", "25565", validatePort)).value_or(0);
  // The server is checked before the version question so that its answer can supply the version
  // offered as default.
  const std::string offered = offeredVersion(checkServer(server.address, server.port));
  server.version = askText("Minecraft sürümü", offered, offered, required("Sürüm"));
  return server;
}

botInfo askBot() {
  botInfo bot;
  bot.username = askText("Kullanıcı adı", "OrnekOyuncu", "", validateUsername);
  bot.password = askPassword("Şifre", minLength("Şifre", 3));
  bot.mode = askText("Oyun modu (/sv için)", "vadi", "vadi", required("Oyun modu"));
  logInfo("Home adı: yazdığınız değer \"/home <değer>\" olarak kullanılır, sadece değeri yazın.");
  // An empty home is allowed; botNode then writes no home key for this account.
  bot.home = askText("Home adı (opsiyonel — boş bırakabilirsiniz)", "örn. tembiroz", "");
  return bot;
}

std::vector<botInfo> collectBots() {
  // If decimalValue gives no value the count is 0, and the loop adds no accounts.
  const std::int64_t count =
      decimalValue(askText("Kaç bot eklenecek? (1-10)", "1", "1", validateCount)).value_or(0);
  std::vector<botInfo> bots;
  for (std::int64_t k = 1; k <= count; ++k) {
    logStep("Bot " + std::to_string(k) + "/" + std::to_string(count) + " bilgileri");
    const botInfo bot = askBot();
    bots.push_back(bot);
    logSuccess("Bot " + std::to_string(k) + " eklendi: " + bot.username);
  }
  return bots;
}
