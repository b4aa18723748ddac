// Terminal input decoding: bytes and elapsed time in, keys out; never touches a file descriptor.
#include "tui/keys.h"

#include "sys/text.h"

namespace platform {
namespace {

// A paste that never sends its end marker must not swallow Enter and ctrl+c for ever.
constexpr int kPasteWaitMs = 500;
// Longest paste kept; a one-line field has no use for more.
constexpr std::size_t kMaxPaste = 64 * 1024;
constexpr std::size_t kMaxCsi = 32;
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool printable(char32_t c) { return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0); }

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Key key(KeyKind kind) { return Key{kind, {}}; }

}  // namespace

std::string printableText(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = decodeUtf8(bytes, i);
    if (c && printable(*c)) appendUtf8(out, *c);
  }
  return out;
}

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  idleMs_ = 0;
  std::vector<Key> out;
  for (const char c : bytes) byte(static_cast<unsigned char>(c), out);
  return out;
}

std::vector<Key> KeyDecoder::elapsed(int ms) {
  std::vector<Key> out;
  idleMs_ += ms;
  switch (state_) {
    case State::Esc:
      if (idleMs_ >= kEscWaitMs) {
        out.push_back(key(KeyKind::Esc));
        state_ = State::Ground;
      }
      break;
    case State::Csi:
    case State::Ss3:
      // An unfinished sequence is nothing we know.
      if (idleMs_ >= kEscWaitMs) state_ = State::Ground;
      break;
    case State::Paste:
      if (idleMs_ >= kPasteWaitMs) {
        std::string text = printableText(paste_);
        if (!text.empty()) out.push_back(Key{KeyKind::Paste, std::move(text)});
        paste_.clear();
        state_ = State::Ground;
      }
      break;
    case State::Ground:
      break;
  }
  return out;
}

int KeyDecoder::waitMs() const {
  switch (state_) {
    case State::Esc:
    case State::Csi:
    case State::Ss3:
      return idleMs_ >= kEscWaitMs ? 0 : kEscWaitMs - idleMs_;
    case State::Paste:
      return idleMs_ >= kPasteWaitMs ? 0 : kPasteWaitMs - idleMs_;
    case State::Ground:
      break;
  }
  return -1;
}

void KeyDecoder::byte(unsigned char b, std::vector<Key>& out) {
  switch (state_) {
    case State::Ground:
      ground(b, out);
      return;
    case State::Esc:
      if (b == '[') {
        state_ = State::Csi;
        seq_.clear();
      } else if (b == 'O') {
        state_ = State::Ss3;
      } else if (b == 0x1b) {
        // ESC ESC: the first one was the key, the second may start a sequence.
        out.push_back(key(KeyKind::Esc));
      } else {
        // Alt with a key: nothing a field answers to.
        state_ = State::Ground;
      }
      return;
    case State::Csi:
      if (b >= 0x40 && b <= 0x7e) {
        state_ = State::Ground;
        csiDone(b, out);
      } else if (b >= 0x20 && b <= 0x3f) {
        if (seq_.size() < kMaxCsi) seq_ += static_cast<char>(b);
      } else {
        // A control byte or text breaks off the sequence and counts on its own.
        state_ = State::Ground;
        ground(b, out);
      }
      return;
    case State::Ss3:
      state_ = State::Ground;
      switch (b) {
        case 'A':
          out.push_back(key(KeyKind::Up));
          break;
        case 'B':
          out.push_back(key(KeyKind::Down));
          break;
        case 'C':
          out.push_back(key(KeyKind::Right));
          break;
        case 'D':
          out.push_back(key(KeyKind::Left));
          break;
        case 'H':
          out.push_back(key(KeyKind::Home));
          break;
        case 'F':
          out.push_back(key(KeyKind::End));
          break;
        case 'M':
          out.push_back(key(KeyKind::Enter));
          break;  // keypad Enter
        default:
          break;
      }
      return;
    case State::Paste:
      pasteByte(b, out);
      return;
  }
}

void KeyDecoder::ground(unsigned char b, std::vector<Key>& out) {
  if (!utf8_.empty()) {
    if ((b & 0xC0) == 0x80) {
      utf8_ += static_cast<char>(b);
      if (utf8_.size() == utf8Length(static_cast<unsigned char>(utf8_[0]))) {
        std::string text = printableText(utf8_);
        utf8_.clear();
        if (!text.empty()) out.push_back(Key{KeyKind::Char, std::move(text)});
      }
      return;
    }
    utf8_.clear();  // cut short: drop it and take b on its own
  }
  if (b >= 0x80) {
    if (utf8Length(b) != 0) utf8_ += static_cast<char>(b);
    return;
  }
  switch (b) {
    case 0x1b:
      state_ = State::Esc;
      return;
    case '\r':
    case '\n':
      out.push_back(key(KeyKind::Enter));
      return;
    case 0x03:
      out.push_back(key(KeyKind::CtrlC));
      return;
    case '\t':
      out.push_back(key(KeyKind::Tab));
      return;
    case 0x7f:
    case 0x08:
      out.push_back(key(KeyKind::Backspace));
      return;
    case 0x01:
      out.push_back(key(KeyKind::CtrlA));
      return;
    case 0x05:
      out.push_back(key(KeyKind::CtrlE));
      return;
    case 0x15:
      out.push_back(key(KeyKind::CtrlU));
      return;
    case 0x17:
      out.push_back(key(KeyKind::CtrlW));
      return;
    default:
      break;
  }
  if (b >= 0x20) out.push_back(Key{KeyKind::Char, std::string(1, static_cast<char>(b))});
}

void KeyDecoder::csiDone(unsigned char final, std::vector<Key>& out) {
  // Modifiers (ESC [ 1 ; 5 C) do not change what an arrow means here.
  const std::string first = seq_.substr(0, seq_.find(';'));
  switch (final) {
    case 'A':
      out.push_back(key(KeyKind::Up));
      return;
    case 'B':
      out.push_back(key(KeyKind::Down));
      return;
    case 'C':
      out.push_back(key(KeyKind::Right));
      return;
    case 'D':
      out.push_back(key(KeyKind::Left));
      return;
    case 'H':
      out.push_back(key(KeyKind::Home));
      return;
    case 'F':
      out.push_back(key(KeyKind::End));
      return;
    case 'Z':
      out.push_back(key(KeyKind::BackTab));
      return;
    case '~':
      if (first == "200") {
        state_ = State::Paste;
        paste_.clear();
      } else if (first == "1" || first == "7") {
        out.push_back(key(KeyKind::Home));
      } else if (first == "4" || first == "8") {
        out.push_back(key(KeyKind::End));
      } else if (first == "3") {
        out.push_back(key(KeyKind::Delete));
      }
      return;
    default:
      return;  // unknown sequences are ignored
  }
}

void KeyDecoder::pasteByte(unsigned char b, std::vector<Key>& out) {
  paste_ += static_cast<char>(b);
  if (paste_.size() >= kPasteEnd.size() &&
      paste_.compare(paste_.size() - kPasteEnd.size(), kPasteEnd.size(), kPasteEnd) == 0) {
    paste_.resize(paste_.size() - kPasteEnd.size());
    std::string text = printableText(paste_);
    paste_.clear();
    state_ = State::Ground;
    if (!text.empty()) out.push_back(Key{KeyKind::Paste, std::move(text)});
    return;
  }
  // Keep the head and the last few bytes, which may still become the end marker.
  if (paste_.size() > kMaxPaste + 4096) paste_.erase(kMaxPaste, paste_.size() - kMaxPaste - 16);
}

}  // namespace platform
