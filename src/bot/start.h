// Starting the bot in a detached screen session, checked a few seconds later.
#pragma once

#include <string>

/// Name of the screen session the wizard starts the bot in, offered again after a reboot.
inline constexpr const char* kDefaultSessionName = "tavlon";

/// Replaces every session named sessionName with a new one that runs the bot from dir; true
/// only when the bot still runs in it a few seconds after its start line.
bool startBot(const std::string& dir, const std::string& sessionName);
