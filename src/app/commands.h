// The commands that look after an installed bot without questions: status, start, stop,
// restart and logs.
#pragma once

#include "app/cli.h"
#include "app/status.h"

/// The install folder a command works on: --dir, else defaultDir, made absolute.
std::string commandDir(const CommandLine& line);
/// Stops and starts the bot as restart does; its exit status.
int restartBot(const CommandLine& line);
/// Closes the bot's sessions as stop does; its exit status.
int stopBotSessions(const CommandLine& line);
/// Starts the bot from the install folder as start does, whether or not one runs; its exit
/// status.
int startBotAnew(const CommandLine& line);

/// Runs a command other than Menu, Help, Version and Install; its exit status.
int runCommand(const CommandLine& line);
