// The logs command: the end of the bot's log, or of its window when it has none, and -f.
#pragma once

#include "app/cli.h"

/// Prints the last lines (and with follow what is added until ctrl+c); its exit status.
int logsCommand(const CommandLine& line);
