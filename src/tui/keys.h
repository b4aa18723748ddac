// Terminal input decoding: bytes and elapsed time in, keys out; never touches a file descriptor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// What a key press means to a field.
enum class KeyKind {
  Char,   ///< one printable code point, in text
  Paste,  ///< bracketed paste, in text: valid printable UTF-8 with line breaks dropped
  Enter,
  Esc,
  CtrlC,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Backspace,
  Delete,
  CtrlA,
  CtrlE,
  CtrlU,
  CtrlW,
};

struct Key {
  KeyKind kind = KeyKind::Char;
  std::string text;  ///< for Char and Paste
  bool operator==(const Key&) const = default;
};

/// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
inline constexpr int kEscWaitMs = 50;

/// Turns the bytes a terminal sends into keys. A lone ESC is held until elapsed() reports
/// kEscWaitMs without further bytes; unknown sequences and invalid UTF-8 are dropped.
class KeyDecoder {
 public:
  /// Keys completed by these bytes.
  std::vector<Key> feed(std::string_view bytes);
  /// Reports ms passed since the last feed without input; may complete a held ESC.
  std::vector<Key> elapsed(int ms);
  /// Milliseconds to wait for more input before calling elapsed(); -1: wait for ever.
  int waitMs() const;

 private:
  enum class State { Ground, Esc, Csi, Ss3, Paste };
  void byte(unsigned char b, std::vector<Key>& out);
  void ground(unsigned char b, std::vector<Key>& out);
  void csiDone(unsigned char final, std::vector<Key>& out);
  void pasteByte(unsigned char b, std::vector<Key>& out);

  State state_ = State::Ground;
  std::string seq_;    // parameter bytes of a CSI sequence
  std::string utf8_;   // start of a multi-byte character
  std::string paste_;  // bytes of a bracketed paste so far
  int idleMs_ = 0;
};

/// Printable text of raw bytes: valid UTF-8 only, without control characters or line breaks.
std::string printableText(std::string_view bytes);

}  // namespace platform
