// Plain text out of terminal output, for reading a screen session's log.
#include "sys/termtext.h"

namespace platform {

void ControlFilter::text(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\b') {
    // One character back: drop the last code point, continuation bytes included.
    while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80) {
      line_.pop_back();
    }
    if (!line_.empty()) line_.pop_back();
  } else if (c == '\t' || byte >= 0x20) {
    if (byte != 0x7F) line_ += c;
  }
}

std::string ControlFilter::feed(std::string_view chunk) {
  std::string out;
  for (const char c : chunk) {
    switch (state_) {
      case State::Return:
        state_ = State::Text;
        // A carriage return before a line feed only ends the line; before text it starts the
        // line over, as a progress counter redraws itself.
        if (c != '\n' && c != '\r') line_.clear();
        [[fallthrough]];
      case State::Text:
        if (c == '\x1b') {
          state_ = State::Esc;
        } else if (c == '\r') {
          state_ = State::Return;
        } else if (c == '\n') {
          out += line_;
          out += '\n';
          line_.clear();
        } else {
          text(c);
        }
        break;
      case State::Esc:
        if (c == '[') {
          state_ = State::Csi;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          state_ = State::String;  // OSC, DCS, SOS, PM, APC: up to BEL or ESC backslash
        } else if (c == '(' || c == ')' || c == '*' || c == '+' || c == '#' || c == '%') {
          state_ = State::Charset;
        } else {
          state_ = State::Text;  // a two-byte sequence: ESC 7, ESC =, ESC M, ...
        }
        break;
      case State::Csi:
        if (static_cast<unsigned char>(c) >= 0x40 && static_cast<unsigned char>(c) <= 0x7E) {
          state_ = State::Text;
        }
        break;
      case State::String:
        if (c == '\a') state_ = State::Text;
        if (c == '\x1b') state_ = State::StringEsc;
        break;
      case State::StringEsc:
        state_ = c == '\\' ? State::Text : State::String;
        break;
      case State::Charset:
        state_ = State::Text;
        break;
    }
  }
  return out;
}

std::string plainTerminalText(std::string_view text) {
  ControlFilter filter;
  std::string out = filter.feed(text);
  out += filter.pending();
  return out;
}

}  // namespace platform
