// Asking a game server for its status over the network, name resolution included, within one
// time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/connections.h"
#include "bot/slp.h"

/// The default port of the Java edition, with which a host name is looked up by SRV first.
inline constexpr std::int64_t kGamePort = 25565;

/// The outcome of one server check.
struct serverCheck {
  std::string host;  ///< as asked
  std::int64_t port = 0;
  std::string target;  ///< "name:port" contacted: the SRV target, or host and port
  bool reachable = false;
  slp::StatusAnswer answer;    ///< when reachable
  std::int64_t latencyMs = 0;  ///< from the request sent to the whole answer read
  std::string error;           ///< why not, in Turkish, when not reachable
  /// Every address and port the server was found at: the SRV target's and the host's own.
  std::vector<tcpEndpoint> endpoints;
};

/// Whether host is an IPv4 or IPv6 address (not a name).
bool isAddressLiteral(std::string_view host);

/// Looks host up (for kGamePort and a name, the SRV record _minecraft._tcp.<host> first) and
/// asks the server for its status, all within limit, the resolver included: a resolver that
/// does not answer is left behind on its own thread.
serverCheck pingServer(std::string_view host, std::int64_t port,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

/// " Sunucu yanıt verdi: <version>, <online>/<max> oyuncu" for a server that answered.
std::string pingAnswerText(const serverCheck& check);
/// Prints the check's line: the check line of pingAnswerText, or the warning line
/// "Sunucuya ulaşılamadı: <reason>." followed by tail (" Kurulum yine de sürebilir." in the
/// install).
void printPingLine(const serverCheck& check, std::string_view tail = {});
