// Lists and closes GNU screen sessions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// One listed session: label is the whole "pid.name" identifier.
struct screenSession {
  std::string pid;
  std::string name;
  std::string label;
};

/// Sessions in listing order; lines whose first field has no "pid.name" are skipped.
std::vector<screenSession> parseSessions(std::string_view listing);
/// Runs `screen -ls`; any failure gives an empty list.
std::vector<screenSession> listSessions();
/// True when a fresh listing holds a session whose name is exactly sessionName.
bool sessionExistsByName(std::string_view sessionName);
/// Asks screen to quit target (a name or a label), then pauses 500 ms.
bool killSession(const std::string& target);
/// The line the session's shell must receive: cd '<dir>' && npm start, and a line feed.
std::string startLine(std::string_view dir);
/// text escaped so that screen's `stuff` types it unchanged.
std::string stuffText(std::string_view text);
