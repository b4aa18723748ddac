// Gathers what status reports (the session, the bot's process, the folder and bilgiler.yml)
// and prints it.
#include "app/status.h"

#include <cstdio>
#include <filesystem>

#include "bot/proctree.h"
#include "bot/screen.h"
#include "install/steps.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"
#include "yaml/yaml.h"

namespace {

namespace fs = std::filesystem;
// The TooLarge message spells out the same 4 MiB, so the two must change together.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

}  // namespace

// A path starting with "/" is returned unchanged. If the working directory cannot be read, the
// relative text is returned as given rather than failing.
std::string absoluteDir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? dir : platform::joinPath(cwd.string(), dir);
}

namespace {

// The folder, bilgiler.yml, watcher and Node.js facts are gathered before screen is consulted.
// Because of that, an early return with state Unknown still reports them. pids receives the bot's
// processes from inspectBot for the server's connection count.
BotStatus gatherBotStatus(const CommandLine& line, std::vector<int>& pids) {
  BotStatus status;
  status.session = line.session;
  status.watch = liveWatch(line.session);
  status.dir = absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
  std::error_code ec;
  status.dirExists = fs::is_directory(status.dir, ec);
  const std::string config = platform::joinPath(status.dir, "bilgiler.yml");
  // If the existence check itself fails, the file is reported as not existing.
  status.configExists = fs::exists(config, ec);
  if (status.configExists) {
    using Status = platform::FileRead::Status;
    const platform::FileRead file = platform::readRegularFile(config, kMaxConfigBytes);
    switch (file.status) {
      case Status::Ok: {
        BotCount count = countBots(file.content);
        status.botCount = count.count;
        status.configError = count.error;
        break;
      }
      case Status::NotRegular:
        status.configError = "düzenli bir dosya değil";
        break;
      case Status::TooLarge:
        status.configError = "4 MiB'tan büyük";
        break;
      case Status::Failed:
        status.configError = file.reason;
        break;
    }
  }

  status.node = gatherNodeStatus(status.dir);
  if (!commandExists("screen")) {
    status.error = "screen bulunamadı";
    return status;
  }
  const sessionListing listing = listNamed(line.session);
  if (listing.error) {
    status.error = "screen oturumları okunamadı: " + *listing.error;
    return status;
  }
  std::vector<int> servers;
  for (const auto& s : listing.sessions) {
    // A pid that does not parse is kept as 0 in the listing. The pid > 1 test then keeps it, and
    // pid 1, out of the servers handed to inspectBot.
    const std::int64_t pid = platform::parseInt64(s.pid).value_or(0);
    status.sessions.push_back({s.label, pid, s.state});
    if (s.state != "dead" && pid > 1) servers.push_back(int(pid));
  }
  // The bot's processes by their marker too: a bot whose npm or session died still runs.
  const botProcess bot = inspectBot(line.session, servers, &pids);
  // Only a live process, running or suspended, fills pid, start time and command; Stopped leaves
  // botPid 0, which the report reads as no process.
  if (bot.state == BotState::Running || bot.state == BotState::Suspended) {
    status.botPid = bot.pid;
    status.startedAt = bot.startedAt;
    status.command = bot.command;
  }
  switch (bot.state) {
    case BotState::Running:
      status.state = BotStatus::State::Running;
      break;
    case BotState::Suspended:
      status.state = BotStatus::State::Suspended;
      break;
    case BotState::Stopped:
      status.state = BotStatus::State::Stopped;
      break;
    // State stays at its default Unknown; only the reason is set.
    case BotState::Unknown:
      status.error = "süreç bilgisi (/proc) okunamadı";
      break;
  }
  return status;
}

}  // namespace

// where.pids is filled as a side effect of gatherBotStatus and must be complete before the server
// is asked. The spinner is skipped for JSON so stdout carries only the object.
BotStatus gatherStatus(const CommandLine& line) {
  botWhere where;
  BotStatus status = gatherBotStatus(line, where.pids);
  where.running = status.state == BotStatus::State::Running;
  where.unknown = status.state == BotStatus::State::Unknown;
  const auto ask = [&] { status.server = gatherServerStatus(status.dir, where); };
  if (line.json) {
    ask();
  } else {
    withSpinner("Sunucu kontrol ediliyor...", ask);
  }
  return status;
}

// The exit status is the same with or without JSON: Running gives 0, or the shortfall's 4 or 1.
// Suspended and Stopped give 3, and Unknown falls through to 1.
int printStatus(const CommandLine& line) {
  const BotStatus status = gatherStatus(line);
  const auto shortfall =
      status.state == BotStatus::State::Running ? accountsShortfall(status.server) : std::nullopt;
  if (line.json) {
    std::string out = statusJson(status) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    note("Bot durumu", statusLines(status));
    switch (status.state) {
      case BotStatus::State::Running:
        if (shortfall) {
          noticeLine(" Bot çalışıyor, ancak " + shortfall->text + " (screen: " + status.session +
                     ")");
        } else {
          checkLine(" Bot çalışıyor (screen: " + status.session + ")");
        }
        break;
      case BotStatus::State::Suspended:
        noticeLine(" Bot sinyalle durdurulmuş (pid " + std::to_string(status.botPid) +
                   ", screen: " + status.session + "); sürdürmek için: kill -CONT " +
                   std::to_string(status.botPid));
        break;
      case BotStatus::State::Stopped:
        crossLine(" Bot çalışmıyor (screen: " + status.session + ")");
        break;
      case BotStatus::State::Unknown:
        noticeLine(" Botun durumu anlaşılamadı: " + status.error);
        break;
    }
  }
  switch (status.state) {
    case BotStatus::State::Running:
      return shortfall ? shortfall->exitCode : 0;
    case BotStatus::State::Suspended:
    case BotStatus::State::Stopped:
      return 3;
    case BotStatus::State::Unknown:
      break;
  }
  return 1;
}

// Only the first YAML document is read, and it must be a mapping. A missing "bots" key counts as 0
// bots.
BotCount countBots(std::string_view configText) {
  using platform::yaml::Value;
  BotCount count;
  auto data = platform::yaml::readData(configText);
  if (data.error) {
    count.error = *data.error;
    return count;
  }
  if (data.documents.empty() || data.documents[0].type != Value::Type::Mapping) {
    count.error = "geçerli bir YAML nesnesi değil";
    return count;
  }
  const Value& root = data.documents[0];
  // Mapping items alternate key and value, so k steps by two. The k + 1 bound skips a key left
  // without a value, and the first "bots" key decides.
  for (std::size_t k = 0; k + 1 < root.items.size(); k += 2) {
    if (root.items[k].text != "bots") continue;
    const Value& bots = root.items[k + 1];
    if (bots.type == Value::Type::Sequence) {
      count.count = static_cast<std::int64_t>(bots.items.size());
    } else if (bots.type == Value::Type::Null) {
      count.count = 0;
    } else {
      count.error = "bots bir liste değil";
    }
    return count;
  }
  count.count = 0;
  return count;
}
