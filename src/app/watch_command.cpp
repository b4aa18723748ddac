// The watch command: the same folder check as start, the event program looked up once, and the
// watcher's durations (shortened by tests through TAVLON_TEST_* variables) handed down.
#include "app/watch_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/status.h"
#include "bot/watch.h"
#include "install/steps.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

// Milliseconds from a test's environment variable, else fallback.
std::chrono::milliseconds testDuration(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  const auto n = value != nullptr ? platform::parseInt64(value) : std::nullopt;
  return n && *n > 0 ? std::chrono::milliseconds(*n) : fallback;
}

}  // namespace

int watchCommand(const CommandLine& line) {
  WatchOptions o;
  o.dir = absoluteDir(line.dir.empty() ? defaultDir() : line.dir);
  o.session = line.session;
  o.onEvent = line.onEvent;
  o.stallMinutes = static_cast<int>(line.stallMinutes);
  o.timing.baseDelay = testDuration("TAVLON_TEST_RESTART_DELAY", o.timing.baseDelay);
  o.checkEvery = testDuration("TAVLON_TEST_CHECK_INTERVAL", o.checkEvery);
  if (!o.onEvent.empty() && !commandExists(o.onEvent)) {
    std::fprintf(stderr, "tavlon watch: --on-event: program bulunamadı: %s\n%s\n",
                 o.onEvent.c_str(), std::string(kUsageHint).c_str());
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(o.dir, ec)) {
    crossLine(" Kurulum dizini bulunamadı: " + o.dir);
    logError("Bot başlatılamadı.");
    return 1;
  }
  return watchBot(o);
}
