// The watch command: the watcher started from the command line.
#pragma once

#include "app/cli.h"

/// Checks the folder and the event program, then watches; its exit status.
int watchCommand(const CommandLine& line);
