// The commands that look after an installed bot without questions: status, start, stop,
// restart and logs. They print through the status lines of ui and return an exit status.
#include "app/commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "bot/proctree.h"
#include "bot/screen.h"
#include "bot/start.h"
#include "install/steps.h"
#include "sys/file.h"
#include "sys/json.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"
#include "yaml/yaml.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

std::string localTime(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  char buf[32];
  if (localtime_r(&t, &tm) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
    return std::to_string(unixSeconds);
  }
  return buf;
}

std::string absoluteDir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? dir : platform::joinPath(cwd.string(), dir);
}

BotStatus gatherStatus(const CommandLine& line) {
  BotStatus status;
  status.session = line.session;
  status.dir = absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
  std::error_code ec;
  status.dirExists = fs::is_directory(status.dir, ec);
  const std::string config = platform::joinPath(status.dir, "bilgiler.yml");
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

  if (!commandExists("screen")) {
    status.error = "screen bulunamadı";
    return status;
  }
  bool unknown = false;
  for (const auto& s : sessionsNamed(line.session)) {
    status.sessions.push_back({s.label, platform::parseInt64(s.pid).value_or(0), s.state});
    if (s.state == "dead" || status.botPid != 0) continue;
    const botProcess bot = checkBot(s);
    if (bot.state == BotState::Unknown) unknown = true;
    if (bot.state == BotState::Running) {
      status.botPid = bot.pid;
      status.startedAt = bot.startedAt;
      status.command = bot.command;
    }
  }
  if (status.botPid != 0) {
    status.state = BotStatus::State::Running;
  } else if (unknown) {
    status.error = "süreç bilgisi (/proc) okunamadı";
  } else {
    status.state = BotStatus::State::Stopped;
  }
  return status;
}

int printStatus(const CommandLine& line) {
  const BotStatus status = gatherStatus(line);
  if (line.json) {
    std::string out = statusJson(status) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    note("Bot durumu", statusLines(status));
    switch (status.state) {
      case BotStatus::State::Running:
        checkLine(" Bot çalışıyor (screen: " + status.session + ")");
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
      return 0;
    case BotStatus::State::Stopped:
      return 3;
    case BotStatus::State::Unknown:
      break;
  }
  return 1;
}

bool botRunsIn(const std::string& name) {
  for (const auto& s : sessionsNamed(name)) {
    if (s.state != "dead" && checkBot(s).state == BotState::Running) return true;
  }
  return false;
}

int startCommand(const CommandLine& line, bool evenWhenRunning) {
  const std::string dir = absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    crossLine(" Kurulum dizini bulunamadı: " + dir);
    logError("Bot başlatılamadı.");
    return 1;
  }
  if (!evenWhenRunning && botRunsIn(line.session)) {
    checkLine(" Bot zaten çalışıyor (screen: " + line.session + ")");
    return 0;
  }
  if (!startBot(dir, line.session)) {
    logError("Bot başlatılamadı.");
    return 1;
  }
  logSuccess("Bot çalışıyor. Görüntülemek için: screen -x " + line.session);
  return 0;
}

int stopCommand(const CommandLine& line) {
  const auto before = sessionsNamed(line.session);
  if (before.empty()) {
    logInfo("Kapatılacak oturum yok (screen: " + line.session + ")");
    return 0;
  }
  bool closed = false;
  withSpinner("Oturumlar kapatılıyor: " + line.session,
              [&] { closed = closeSessionsNamed(line.session); });
  const auto after = sessionsNamed(line.session);
  for (const auto& s : before) {
    bool left = false;
    for (const auto& a : after) left = left || a.label == s.label;
    if (left) {
      crossLine(" '" + s.label + "' kapatılamadı");
    } else {
      checkLine(" '" + s.label + "' kapatıldı");
    }
  }
  return closed ? 0 : 1;
}

int logsCommand(const CommandLine& line) {
  std::vector<screenSession> live;
  for (auto& s : sessionsNamed(line.session)) {
    if (s.state != "dead") live.push_back(s);
  }
  if (live.empty()) {
    crossLine(" Çalışan oturum yok (screen: " + line.session + ")");
    return 1;
  }
  std::string out;
  for (const auto& s : live) {
    // More than one session of the name: each window under its own heading, as tail does.
    if (live.size() > 1) out += (out.empty() ? "==> " : "\n==> ") + s.label + " <==\n";
    for (const auto& l : sessionTail(s, static_cast<std::size_t>(line.lines))) out += l + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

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

std::string statusJson(const BotStatus& status) {
  namespace json = platform::json;
  json::Object out;
  switch (status.state) {
    case BotStatus::State::Running:
      out.text("state", "running");
      break;
    case BotStatus::State::Stopped:
      out.text("state", "stopped");
      break;
    case BotStatus::State::Unknown:
      out.text("state", "unknown");
      break;
  }
  out.boolean("running", status.state == BotStatus::State::Running);
  out.text("session", status.session);
  json::Array sessions;
  for (const auto& s : status.sessions) {
    json::Object one;
    one.text("label", s.label).number("pid", s.pid);
    if (s.state.empty()) {
      one.null("state");
    } else {
      one.text("state", s.state);
    }
    sessions.raw(one.str());
  }
  out.raw("sessions", sessions.str());
  if (status.botPid != 0) {
    json::Object bot;
    bot.number("pid", status.botPid)
        .number("started_at", status.startedAt)
        .text("command", status.command);
    out.raw("bot", bot.str());
  } else {
    out.null("bot");
  }
  out.text("dir", status.dir).boolean("dir_exists", status.dirExists);
  json::Object config;
  config.text("path", platform::joinPath(status.dir, "bilgiler.yml"))
      .boolean("exists", status.configExists);
  if (status.botCount) {
    config.number("bots", *status.botCount);
  } else {
    config.null("bots");
  }
  if (status.configError.empty()) {
    config.null("error");
  } else {
    config.text("error", status.configError);
  }
  out.raw("config", config.str());
  if (status.error.empty()) {
    out.null("error");
  } else {
    out.text("error", status.error);
  }
  return out.str();
}

std::vector<std::string> statusLines(const BotStatus& status) {
  std::vector<std::string> lines;
  if (status.sessions.empty()) {
    lines.push_back("Screen:  yok (" + status.session + ")");
  }
  for (std::size_t k = 0; k < status.sessions.size(); ++k) {
    const auto& s = status.sessions[k];
    lines.push_back((k == 0 ? "Screen:  " : "         ") + s.label +
                    (s.state.empty() ? "" : " (" + s.state + ")"));
  }
  if (status.botPid != 0) {
    lines.push_back("Süreç:   pid " + std::to_string(status.botPid) + ", başlangıç " +
                    localTime(status.startedAt));
    lines.push_back("Komut:   " + status.command);
  } else {
    lines.push_back(std::string("Süreç:   ") +
                    (status.state == BotStatus::State::Unknown ? "bilinmiyor" : "yok"));
  }
  lines.push_back("Dizin:   " + status.dir + (status.dirExists ? "" : " (yok)"));
  std::string config = "Config:  bilgiler.yml";
  if (!status.configExists) {
    config += " yok";
  } else if (status.botCount) {
    config += " (" + std::to_string(*status.botCount) + " bot)";
  } else {
    config += " okunamadı: " + status.configError;
  }
  lines.push_back(config);
  return lines;
}

int runCommand(const CommandLine& line) {
  if (auto why = validateSessionName(line.session)) {
    std::fprintf(stderr, "tavlon: --session: %s\n%s\n", why->c_str(),
                 std::string(kUsageHint).c_str());
    return 2;
  }
  switch (line.command) {
    case Command::Status:
      return printStatus(line);
    case Command::Start:
      return startCommand(line, false);
    case Command::Stop:
      return stopCommand(line);
    case Command::Restart: {
      const int stopped = stopCommand(line);
      return stopped != 0 ? stopped : startCommand(line, true);
    }
    case Command::Logs:
      return logsCommand(line);
    default:
      break;
  }
  return 2;
}
