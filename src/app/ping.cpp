// The game server's part of status and the ping command: the server check and the count of the
// bot's connections, shown as box rows, JSON members and a verdict.
#include "app/ping.h"

#include <cstdio>

#include "bot/accounts.h"
#include "bot/connections.h"
#include "install/steps.h"
#include "sys/path.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

std::string count(const std::optional<std::int64_t>& n) {
  return n ? std::to_string(*n) : std::string("?");
}

}  // namespace

// Visible text must equal the input, so control characters are refused before anything is split.
// The bracketed form is tried first: "[::1]:25566" gives close 4, rest ":25566", host "::1" and
// port 25566, while "[::1]" keeps kGamePort. Otherwise the text is split only when it has exactly
// one colon, so "a:b:c" stays whole as a bare IPv6 host with the default port.
std::optional<std::pair<std::string, std::int64_t>> parsePingTarget(std::string_view text) {
  if (platform::visibleText(text) != text) return std::nullopt;
  std::string host(platform::trimView(text));
  std::int64_t port = kGamePort;
  std::string portText;
  if (!host.empty() && host[0] == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = host.substr(close + 1);
    // After "]" only nothing or ":" plus at least one character may follow: "[::1]x" and "[::1]:"
    // are both rejected.
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return std::nullopt;
    if (!rest.empty()) portText = rest.substr(1);
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    portText = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!portText.empty()) {
    const auto n = decimalValue(portText);
    // The port must be a decimal from 1 to 65535, and validatePort must also return nothing for
    // the same text.
    if (!n || *n < 1 || *n > 65535 || validatePort(portText)) return std::nullopt;
    port = *n;
  }
  // Inputs such as ":25566" or "[]:1" leave an empty host and are refused here, after the port was
  // accepted.
  if (host.empty()) return std::nullopt;
  return std::make_pair(host, port);
}

// Config trouble ends the gathering before the server is asked, with known left false. The ping
// runs whenever a host is named. The connections are then counted only for a bot whose state is
// known and running, against the endpoints the check resolved.
serverStatus gatherServerStatus(const std::string& dir, const botWhere& bot) {
  serverStatus status;
  const auto config = readAccountsConfig(dir);
  if (!config) {
    status.noConfig = true;  // the Config row says so
    return status;
  }
  status.total = config->total;
  if (config->host.empty()) {
    status.why = config->serverError;
    return status;
  }
  status.known = true;
  status.check = pingServer(config->host, config->port);
  // An unknown bot state leaves connected empty, so no count is reported.
  if (bot.unknown) {
    status.why = "botun durumu anlaşılamadı";
  } else if (!bot.running) {
    // A bot that is not running counts as zero connected accounts rather than unknown.
    status.connected = 0;
  } else if (auto n = connectedAccounts(bot.pids, status.check.endpoints)) {
    status.connected = *n;
  } else {
    status.why = "süreç bilgisi (/proc) okunamadı";
  }
  // A missing total replaces any earlier reason, even when connected was counted, because the
  // accounts row needs both numbers.
  if (!status.total) status.why = "bilgiler.yml okunamadı: " + config->error;
  return status;
}

// When the server is not known and why is empty (no bilgiler.yml), no server or account row is
// added; the Config row already says the file is missing.
void addServerLines(const serverStatus& status, std::vector<std::string>& lines) {
  if (!status.known) {
    if (!status.why.empty()) lines.push_back("Sunucu:  bilinmiyor (" + status.why + ")");
    return;
  }
  const serverCheck& c = status.check;
  std::string server = "Sunucu:  " + c.target;
  if (c.reachable) {
    server += " — " + c.answer.versionName + ", " + count(c.answer.playersOnline) + "/" +
              count(c.answer.playersMax) + " oyuncu, " + std::to_string(c.latencyMs) + " ms";
  } else {
    server += " — ulaşılamadı: " + c.error;
  }
  lines.push_back(server);
  if (status.connected && status.total) {
    lines.push_back("Hesaplar: " + std::to_string(*status.connected) + "/" +
                    std::to_string(*status.total) + " sunucuya bağlı");
  } else {
    lines.push_back("Hesaplar: sayılamadı (" + status.why + ")");
  }
}

// The "accounts" member is written even when "server" is null, so a readable total still shows
// beside an unasked server. An unreachable server still gets every key, each set to null.
void addServerJson(const serverStatus& status, platform::json::Object& out) {
  namespace json = platform::json;
  if (!status.known) {
    out.null("server");
  } else {
    const serverCheck& c = status.check;
    json::Object server;
    server.text("host", c.host).number("port", c.port).text("target", c.target);
    server.boolean("reachable", c.reachable);
    if (c.reachable) {
      server.text("version", c.answer.versionName);
      server.maybe("protocol", c.answer.protocol)
          .maybe("players_online", c.answer.playersOnline)
          .maybe("players_max", c.answer.playersMax);
      server.number("latency_ms", c.latencyMs).null("error");
    } else {
      server.null("version").null("protocol").null("players_online").null("players_max");
      server.null("latency_ms").text("error", c.error);
    }
    out.raw("server", server.str());
  }
  json::Object accounts;
  accounts.maybe("total", status.total).maybe("connected", status.connected);
  out.raw("accounts", accounts.str());
}

// This is only called for a running bot. For example, 2 of 3 connected gives exit 4 and "sunucuya
// bağlı hesap: 2/3", and a missing count gives exit 1. Having no bilgiler.yml gives no verdict at
// all.
std::optional<accountsVerdict> accountsShortfall(const serverStatus& status) {
  if (status.noConfig) return std::nullopt;
  if (!status.connected || !status.total) {
    return accountsVerdict{
        1, "hesaplar sayılamadı: " + (status.why.empty() ? "bilgiler.yml yok" : status.why)};
  }
  if (*status.connected >= *status.total) return std::nullopt;
  return accountsVerdict{4, "sunucuya bağlı hesap: " + std::to_string(*status.connected) + "/" +
                                std::to_string(*status.total)};
}

// An operand overrides bilgiler.yml. A bad address exits 2 with a usage hint, a missing configured
// host exits 1, and afterwards only reachability decides between 0 and 1.
int pingCommand(const CommandLine& line) {
  std::string host;
  std::int64_t port = kGamePort;
  if (!line.operands.empty()) {
    const std::string& text = line.operands[0];
    const auto target = parsePingTarget(text);
    if (!target) {
      std::fprintf(stderr, "tavlon ping: geçersiz adres: %s\n%s\n",
                   platform::visibleText(text).c_str(), std::string(kUsageHint).c_str());
      return 2;
    }
    host = target->first;
    port = target->second;
  } else {
    // Unlike status, the folder is not made absolute; it is only used to read bilgiler.yml.
    const std::string dir = line.dir.empty() ? defaultDir() : line.dir;
    const auto config = readAccountsConfig(dir);
    if (!config || config->host.empty()) {
      crossLine(
          " Sunucu adresi bilinmiyor: " +
          (config ? config->serverError : platform::joinPath(dir, "bilgiler.yml") + " bulunamadı"));
      return 1;
    }
    host = config->host;
    port = config->port;
  }
  serverCheck check;
  withSpinner("Sunucu kontrol ediliyor...", [&] { check = pingServer(host, port); });
  printPingLine(check);
  return check.reachable ? 0 : 1;
}
