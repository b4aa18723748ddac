// Pieces that the YAML reader, writer, strict reader and the parser's guard share; not for callers.
#pragma once

#include <libfyaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "yaml/yaml.h"

namespace platform::yaml::detail {

/// Where a NUL byte or a byte that is not UTF-8 stands, as "line:column: text".
std::optional<std::string> unreadableByte(std::string_view text);

struct ParserRun {
  bool stoppedEarly = false;         // onEvent asked to stop
  std::optional<std::string> error;  // the reader's message
};

/// Called with each of libfyaml's events; false stops the reading.
using EventHandler = std::function<bool(fy_event*)>;

/// Feeds libfyaml's events for text to onEvent until it returns false or the stream ends.
/// Without destroy the parser is left to the process's end (the child's reading).
ParserRun runParserHere(std::string_view text, unsigned flags, const EventHandler& onEvent,
                        bool destroy);
/// runParserHere, kept clear of libfyaml's crash on some texts (guard.cpp).
ParserRun runParser(std::string_view text, unsigned flags, const EventHandler& onEvent);

std::string tokenText(fy_token* token);
/// "line:column: " of where a token starts; empty without one.
std::string markText(fy_token* token);
/// The error for a collection starting at start that lies deeper than kMaxDepth.
std::string tooDeepMessage(fy_token* start);
/// How a scalar token was written.
ScalarStyle styleOf(fy_token* value);

bool isDigit(char c);
/// ASCII lower case.
char lower(char c);
/// True when every character is printable (tab allowed when tabOk); invalid UTF-8 is not.
bool allPrintable(std::string_view text, bool tabOk, bool newlineOk);
/// The scalar as one line: plain, single- or double-quoted.
std::string flowScalar(const Node& n);

}  // namespace platform::yaml::detail
