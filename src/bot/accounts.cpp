// Reading an install's accounts and server, and waiting for the bot to connect them.
#include "bot/accounts.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "bot/botlog.h"
#include "bot/connections.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "ui/ui.h"
#include "yaml/yaml.h"

namespace {

using platform::yaml::Value;
using Clock = std::chrono::steady_clock;

// Size cap passed to readRegularFile. A larger bilgiler.yml comes back as TooLarge and gets the "4
// MiB'tan büyük" reason instead of being parsed.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
// The wait deadline is kBaseWait plus kWaitPerAccount for each account. For 3 accounts that is 10
// s + 3 × 5 s = 25 s.
constexpr std::chrono::seconds kBaseWait{10};
constexpr std::chrono::seconds kWaitPerAccount{5};
// Pause between two counts, so /proc is read about four times a second while waiting.
constexpr std::chrono::milliseconds kCountInterval{250};
// Lines of the session's window shown when accounts are missing.
constexpr std::size_t kTailLines = 15;

// Mapping items alternate key and value: the key sits at an even index k and its value at k + 1.
// The first matching key wins, and the k + 1 bound skips a trailing key that has no value.
const Value* member(const Value& map, std::string_view name) {
  for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
    if (map.items[k].text == name) return &map.items[k + 1];
  }
  return nullptr;
}

// True for anything that carries text, meaning every type except a sequence, a mapping or null.
bool isScalar(const Value& v) {
  return v.type != Value::Type::Sequence && v.type != Value::Type::Mapping &&
         v.type != Value::Type::Null;
}

}  // namespace

// error (for total) and serverError (for host) are filled independently. A bad bots list still
// lets the server be read, and a missing server still leaves total. Only a parse failure or a
// non-mapping root sets both.
accountsConfig parseAccountsConfig(std::string_view text) {
  accountsConfig config;
  auto data = platform::yaml::readData(text);
  if (data.error) {
    config.error = config.serverError = *data.error;
    return config;
  }
  if (data.documents.empty() || data.documents[0].type != Value::Type::Mapping) {
    config.error = config.serverError = "geçerli bir YAML nesnesi değil";
    return config;
  }
  const Value& root = data.documents[0];
  const Value* bots = member(root, "bots");
  // A missing or null bots key counts as zero accounts, not as an error.
  if (bots == nullptr || bots->type == Value::Type::Null) {
    config.total = 0;
  } else if (bots->type == Value::Type::Sequence) {
    config.total = static_cast<std::int64_t>(bots->items.size());
  } else {
    // total stays nullopt here, and error says why.
    config.error = "bots bir liste değil";
  }
  const Value* server = member(root, "server");
  const Value* ip =
      server != nullptr && server->type == Value::Type::Mapping ? member(*server, "ip") : nullptr;
  if (ip == nullptr || !isScalar(*ip) || platform::trimView(ip->text).empty()) {
    config.serverError = "bilgiler.yml'de server.ip yok";
    return config;
  }
  config.host = platform::trim(ip->text);
  // A missing or non-scalar port keeps the default kGamePort. A scalar that is not a number from 1
  // to 65535, such as 0 or 70000, clears host, so callers testing host.empty() treat the server as
  // unknown.
  if (const Value* port = member(*server, "port"); port != nullptr && isScalar(*port)) {
    const auto n = platform::parseInt64(platform::trimView(port->text));
    if (!n || *n < 1 || *n > 65535) {
      config.host.clear();
      config.serverError = "bilgiler.yml'de server.port geçersiz";
      return config;
    }
    config.port = *n;
  }
  return config;
}

std::optional<accountsConfig> readAccountsConfig(const std::string& dir) {
  using Status = platform::FileRead::Status;
  const platform::FileRead file =
      platform::readRegularFile(platform::joinPath(dir, "bilgiler.yml"), kMaxConfigBytes);
  accountsConfig config;
  switch (file.status) {
    case Status::Ok:
      return parseAccountsConfig(file.content);
    case Status::NotRegular:
      config.error = "düzenli bir dosya değil";
      break;
    case Status::TooLarge:
      config.error = "4 MiB'tan büyük";
      break;
    case Status::Failed:
      // Only a missing file gives nullopt. Every other failure returns a config carrying the
      // reason in both fields, so a caller testing host.empty() still has a message.
      if (file.error == ENOENT) return std::nullopt;
      config.error = file.reason;
      break;
  }
  config.serverError = "bilgiler.yml okunamadı: " + config.error;
  return config;
}

accountsReport waitForAccounts(const std::string& dir, const screenSession& session) {
  accountsReport report;
  const auto config = readAccountsConfig(dir);
  // No bilgiler.yml at all leaves the report unchecked with an empty why, so reportAccounts prints
  // nothing.
  if (!config) return report;
  // Both host and total are needed to count. When host is missing, its reason is shown ahead of
  // the bots error.
  if (config->host.empty() || !config->total) {
    report.why =
        config->host.empty() ? config->serverError : "bilgiler.yml okunamadı: " + config->error;
    return report;
  }
  report.total = *config->total;
  if (report.total == 0) return report;  // no account to wait for
  // The server is asked once. Its endpoints are the addresses each later count matches connections
  // against.
  report.server = pingServer(config->host, config->port);
  const auto deadline = Clock::now() + kBaseWait + kWaitPerAccount * report.total;
  while (true) {
    // A session pid that does not parse becomes 0.
    const auto serverPid = platform::parseInt64(session.pid).value_or(0);
    const auto count = connectedAccounts(session.name, {int(serverPid)}, report.server.endpoints);
    // checked stays false, so reportAccounts prints this reason instead of a count.
    if (!count) {
      report.why = "süreç bilgisi (/proc) okunamadı";
      return report;
    }
    report.checked = true;
    report.connected = *count;
    // A server that does not answer has nothing to wait for.
    if (report.connected >= report.total || !report.server.reachable || Clock::now() >= deadline) {
      return report;
    }
    std::this_thread::sleep_for(kCountInterval);
  }
}

// True when nothing could be counted or every account connected. Only a shortfall prints the
// warning and the box of last lines, and returns false. For example, total 5 and connected 3 warns
// "2 hesap … bağlanmadı".
bool reportAccounts(const accountsReport& report, const screenSession& session) {
  if (!report.checked) {
    if (!report.why.empty()) noticeLine(" Hesapların bağlantısı denetlenemedi: " + report.why);
    return true;
  }
  const std::string line = " " + std::to_string(report.connected) + "/" +
                           std::to_string(report.total) + " hesap sunucuya bağlandı";
  if (report.connected >= report.total) {
    checkLine(line);
    return true;
  }
  crossLine(line);
  if (!report.server.reachable) {
    logWarn("Sunucuya ulaşılamadı: " + report.server.error + ".");
  } else {
    logWarn(std::to_string(report.total - report.connected) + " hesap " + report.server.target +
            " sunucusuna bağlanmadı.");
  }
  note("Oturumun son satırları", sessionLastLines(session, kTailLines));
  return false;
}
