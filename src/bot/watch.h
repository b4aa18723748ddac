// The watcher: keeps one bot running in its screen session, restarting it after a crash with a
// growing delay, giving up on a crash loop, and ending when the session is closed on purpose.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bot/proctree.h"
#include "bot/watch_rules.h"

/// What the watcher looks after and how.
struct WatchOptions {
  std::string dir;        // the install folder, absolute
  std::string session;    // the screen session's name
  std::string onEvent;    // a program run at every event, without a shell; empty: none
  int stallMinutes = 10;  // checks in a row without an account on an answering server; 0: off
  WatchTiming timing;
  std::chrono::milliseconds checkEvery{60 * 1000};  // the once-a-minute check
};

/// Watches until the session is closed (0), a signal ends the watcher (0, the bot left as it
/// is), the bot crashes in a loop (1) or another watcher has the session (1).
int watchBot(const WatchOptions& options);
