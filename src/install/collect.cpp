// The questions of the install: the game server, then one to ten accounts.
#include "install/steps.h"
#include "settings.h"
#include "ui/ui.h"

serverDetails collectServer() {
  logStep("Sunucu bilgileri (tüm botlar için ortak)");
  serverDetails server;
  server.address = askText("Server IP / adresi", kDefaultServerHost, kDefaultServerHost,
                           required("Server adresi"));
  server.port = decimalValue(askText("Port", "25565", "25565", validatePort)).value_or(0);
  server.version = askText("Minecraft sürümü", "1.21.8", "1.21.8", required("Sürüm"));
  return server;
}

botInfo askBot() {
  botInfo bot;
  bot.username = askText("Kullanıcı adı", "OrnekOyuncu", "", validateUsername);
  bot.password = askPassword("Şifre", minLength("Şifre", 3));
  bot.mode = askText("Oyun modu (/sv için)", "vadi", "vadi", required("Oyun modu"));
  logInfo("Home adı: yazdığınız değer \"/home <değer>\" olarak kullanılır, sadece değeri yazın.");
  bot.home = askText("Home adı (opsiyonel — boş bırakabilirsiniz)", "örn. tembiroz", "");
  return bot;
}

std::vector<botInfo> collectBots() {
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
