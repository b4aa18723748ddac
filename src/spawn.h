// Runs external programs without a shell and folds every outcome into one record.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// Outcome of one command. exitCode: 0 ok; 1-255 exit status; -1 killed by a signal it did
/// not get from us; 124 time limit; 127 empty command or start failure.
struct runResult {
  bool ok = false;
  std::int64_t exitCode = 0;
  std::string stdout;
  std::string stderr;
};

/// The result for a wait status (exited false: nothing was reaped), a time-out and a start
/// errno (0: the program started), with the captured texts.
runResult foldOutcome(bool timedOut, bool exited, int waitStatus, int startErrno, std::string out,
                      std::string err);
/// Starts args[0] (looked up on PATH unless it holds a slash) with the other args, stdin from
/// /dev/null, in its own session; a timeout of zero or less means no limit. Output is read
/// until both pipes close, or for 2 s after the child ended while its descendants hold them.
runResult run(const std::vector<std::string>& args, const std::string& dir = {},
              const std::map<std::string, std::string>& extraEnv = {},
              std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
/// True when an executable file named program is found as run would find it.
bool commandExists(std::string_view program);
/// The first value that is not blank, unchanged; empty when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);
