// The install wizard: the six steps from the dependency check to the running bot.
#pragma once

#include <string>

/// The wizard of the main menu: every answer asked; returns to the menu whatever happens.
void runInstall();
/// install --answers: the file checked whole before any step runs; the exit status.
int installFromAnswers(const std::string& path);
