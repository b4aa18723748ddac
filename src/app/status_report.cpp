// The two forms of the status report: the rows of the box and the JSON object.
#include <ctime>

#include "app/status.h"
#include "sys/json.h"
#include "sys/path.h"

namespace {

// buf holds the 19-character "YYYY-MM-DD HH:MM:SS" plus its terminator, in the machine's local
// zone. If conversion or formatting fails, the raw seconds are shown instead.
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

}  // namespace

// "running" repeats the state as a boolean. "bot" is an object only when a process was found,
// which happens for running or suspended. addServerJson inserts "server" and "accounts" between
// "config" and "node".
std::string statusJson(const BotStatus& status) {
  namespace json = platform::json;
  json::Object out;
  switch (status.state) {
    case BotStatus::State::Running:
      out.text("state", "running");
      break;
    case BotStatus::State::Suspended:
      out.text("state", "suspended");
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
    one.text("label", s.label).number("pid", s.pid).textOrNull("state", s.state);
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
  out.raw("watch", watchJson(status.watch));
  out.text("dir", status.dir).boolean("dir_exists", status.dirExists);
  json::Object config;
  config.text("path", platform::joinPath(status.dir, "bilgiler.yml"))
      .boolean("exists", status.configExists);
  config.maybe("bots", status.botCount).textOrNull("error", status.configError);
  out.raw("config", config.str());
  addServerJson(status.server, out);
  out.raw("node", nodeStatusJson(status.node));
  out.textOrNull("error", status.error);
  return out.str();
}

// The first session carries the "Screen:" label and later ones are indented nine spaces to line up
// under it. The server rows and then the two Node.js rows always come last.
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
                    localTime(status.startedAt) +
                    (status.state == BotStatus::State::Suspended ? ", sinyalle durdurulmuş" : ""));
    lines.push_back("Komut:   " + status.command);
  } else {
    // With no process, Unknown shows "bilinmiyor" to keep it apart from a known stop, which shows
    // "yok".
    lines.push_back(std::string("Süreç:   ") +
                    (status.state == BotStatus::State::Unknown ? "bilinmiyor" : "yok"));
  }
  lines.push_back("Dizin:   " + status.dir + (status.dirExists ? "" : " (yok)"));
  std::string config = "Config:  bilgiler.yml";
  // The Config row has three forms: missing, a bot count, or the reason it could not be read.
  if (!status.configExists) {
    config += " yok";
  } else if (status.botCount) {
    config += " (" + std::to_string(*status.botCount) + " bot)";
  } else {
    config += " okunamadı: " + status.configError;
  }
  lines.push_back(config);
  // The watcher row appears only while a watcher looks after the session.
  if (status.watch) lines.push_back(watchLine(status.watch));
  addServerLines(status.server, lines);
  for (auto& l : nodeStatusLines(status.node)) lines.push_back(std::move(l));
  return lines;
}
