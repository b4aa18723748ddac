// The commands that look after an installed bot without questions: status, start, stop,
// restart and logs.
#pragma once

#include "app/cli.h"
#include "app/status.h"

/// Runs a command other than Menu, Help, Version and Install; its exit status.
int runCommand(const CommandLine& line);
