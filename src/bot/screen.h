// Lists and closes GNU screen sessions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/screen_name.h"
#include "sys/spawn.h"

/// One listed session: label is the whole "pid.name" identifier; state is "attached",
/// "detached", "dead" or "" (from the listing's parenthesised state, lower case).
struct screenSession {
  std::string pid;
  std::string name;
  std::string label;
  std::string state;
};

/// Sessions in listing order; lines whose first field has no "pid.name" are skipped.
std::vector<screenSession> parseSessions(std::string_view listing);
/// Runs `screen -ls`; any failure gives an empty list.
std::vector<screenSession> listSessions();
/// The sessions of a `screen -ls` run, or screen's reason when it listed none (a SCREENDIR of
/// the wrong mode or owner, a screen that hung or could not start).
struct sessionListing {
  std::vector<screenSession> sessions;
  std::optional<std::string> error;
};
/// Why the result of `screen -ls` is not a listing; nullopt when it is one (screen ends every
/// listing with "No Sockets found in ..." or "N Socket(s) in ...", whatever its exit status).
std::optional<std::string> listingFailure(const runResult& result);
/// The sessions named name byte for byte, from a fresh `screen -ls`, or why it failed.
sessionListing listNamed(std::string_view name);
/// True when a fresh listing holds a session whose name is exactly sessionName.
bool sessionExistsByName(std::string_view sessionName);
/// The sessions of a fresh listing whose name equals name byte for byte.
std::vector<screenSession> sessionsNamed(std::string_view name);
/// Asks screen to quit target (a name or a label), then pauses 500 ms.
bool killSession(const std::string& target);
/// Quits every live session named name by its label and wipes the dead ones; true when none
/// of that name is listed afterwards.
bool closeSessionsNamed(std::string_view name);
/// Types text into the session's shell (refused, exit code 1, when it holds a control character
/// before its last byte, which may be a line feed), in pieces that screen's stuff takes whole; the
/// result of the first piece that failed, else of the last.
runResult typeInto(const screenSession& session, std::string_view text);
/// text escaped for stuff and cut into pieces of at most kStuffPiece bytes, never inside an
/// escape or a UTF-8 character (screen silently drops a stuff argument of about 750 bytes).
std::vector<std::string> stuffPieces(std::string_view text);
inline constexpr std::size_t kStuffPiece = 256;
/// The last non-empty lines of the session's window, at most maxLines; empty when it cannot
/// be read.
std::vector<std::string> sessionTail(const screenSession& session, std::size_t maxLines);
/// The last non-blank lines of a window's copy (UTF-8, or Latin-1 where it is not), trailing
/// blanks and control characters removed, at most maxLines.
std::vector<std::string> windowTail(std::string_view copy, std::size_t maxLines);
/// The line the session's shell must receive: cd '<dir>' && npm start, and a line feed; with a
/// runtime, npm start runs with PATH='<runtimeBin>':"$PATH".
std::string startLine(std::string_view dir,
                      std::optional<std::string_view> runtimeBin = std::nullopt);
/// text escaped so that screen's `stuff` types it unchanged.
std::string stuffText(std::string_view text);
