// The Java edition's server list ping: the packets of the status exchange and its JSON answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace slp {

/// The status packet's length may not pass this: its one string holds at most 32767 UTF-16
/// units, three bytes each in UTF-8, after two small VarInts.
inline constexpr std::size_t kMaxStringBytes = 32767 * 3;
inline constexpr std::size_t kMaxPacketBytes = kMaxStringBytes + 8;

/// value as a VarInt: seven bits a byte, lowest first, the top bit set on all but the last.
void appendVarInt(std::string& out, std::uint32_t value);

/// A VarInt read from the front of bytes.
struct VarInt {
  enum class Status { Ok, Incomplete, Invalid } status = Status::Incomplete;
  std::uint32_t value = 0;
  std::size_t length = 0;  ///< bytes it took
};
VarInt readVarInt(std::string_view bytes);

/// The handshake for host and port with next state 1 (status), followed by the status
/// request, each framed by its length.
std::string statusRequest(std::string_view host, std::uint16_t port);

/// What the bytes received so far make of the status answer.
struct Frame {
  enum class Status { Incomplete, Complete, Invalid } status = Status::Incomplete;
  std::string json;   ///< the answer's JSON text, when Complete
  std::string error;  ///< why, when Invalid
};
/// Reads the status answer from the front of received: length, packet id 0, string.
Frame readStatusFrame(std::string_view received);

/// The fields of the answer that the program shows.
struct StatusAnswer {
  std::string versionName;
  std::optional<std::int64_t> protocol;
  std::optional<std::int64_t> playersOnline;
  std::optional<std::int64_t> playersMax;
  std::string description;  ///< plain text, formatting codes removed
};
/// The answer, or why json is not one.
struct ParsedAnswer {
  std::optional<StatusAnswer> answer;
  std::string error;
};
/// Reads the status JSON: version.name (required), version.protocol, players.online,
/// players.max and description (a text or a chat component with extra parts).
ParsedAnswer parseStatusJson(std::string_view json);

/// The last version number ("1.20.4", "26.1") that versionName holds as a word of its own, as
/// "Paper 1.20.4" or "Velocity 3.3.0 1.7.2-1.21.4" (the newest it takes); empty when none.
std::string versionNumberIn(std::string_view versionName);

}  // namespace slp
