// The status exchange of the Java edition's protocol, without I/O: packets built and read here,
// sent and received by the ping client.
#include "bot/slp.h"

#include <cctype>

#include "sys/text.h"
#include "yaml/yaml.h"

namespace slp {

namespace {

using platform::yaml::Value;

// Nested chat components deeper than this are left out of the description.
constexpr int kMaxComponentDepth = 32;

// Scans a mapping whose items alternate key and value, so the first key that matches wins; a
// non-mapping or a missing key gives nullptr.
const Value* member(const Value& map, std::string_view name) {
  if (map.type != Value::Type::Mapping) return nullptr;
  for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
    if (map.items[k].text == name) return &map.items[k + 1];
  }
  return nullptr;
}

// Parses an Int scalar by hand; the sign counts toward the 18-character cap, so at most 18 digits
// are added and n * 10 cannot overflow int64. Example "-42": k starts at 1, n becomes 42, and -42
// is returned; a lone "-" gives nullopt.
std::optional<std::int64_t> integer(const Value* v) {
  if (v == nullptr || v->type != Value::Type::Int) return std::nullopt;
  std::int64_t n = 0;
  std::size_t k = v->text[0] == '-' || v->text[0] == '+' ? 1 : 0;
  if (k == v->text.size() || v->text.size() > 18) return std::nullopt;
  for (; k < v->text.size(); ++k) {
    if (v->text[k] < '0' || v->text[k] > '9') return std::nullopt;
    n = n * 10 + (v->text[k] - '0');
  }
  return v->text[0] == '-' ? -n : n;
}

// A chat component's text: its own "text", then each of its "extra" parts.
void componentText(const Value& v, int depth, std::string& out) {
  // The cap bounds recursion on deeply nested answers, so they cannot exhaust the stack; parts
  // deeper than it add nothing.
  if (depth > kMaxComponentDepth) return;
  // Scalars add their text as written, so a number or boolean component contributes its spelling.
  if (v.type == Value::Type::String || v.type == Value::Type::Int || v.type == Value::Type::Float ||
      v.type == Value::Type::Bool) {
    out += v.text;
    return;
  }
  if (v.type == Value::Type::Sequence) {
    for (const auto& part : v.items) componentText(part, depth + 1, out);
    return;
  }
  // A mapping adds "text" before "extra", each optional and one level deeper.
  if (const Value* text = member(v, "text")) componentText(*text, depth + 1, out);
  if (const Value* extra = member(v, "extra")) componentText(*extra, depth + 1, out);
}

// The server's text made fit for one line of a terminal: formatting codes ("§" and the
// character after it) and bidirectional controls removed, control characters (C0, DEL, C1) and
// line breaks made spaces, runs of spaces folded, none at either end.
std::string oneLine(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t at = k;
    const auto c = platform::decodeUtf8(text, k);
    // The character after "§" is dropped too, whatever it is; a "§" at the very end is dropped
    // alone.
    if (c == U'\u00a7') {  // "§": skip it and the code's character
      if (k < text.size()) platform::decodeUtf8(text, k);
      continue;
    }
    if (c && platform::isBidiControl(*c)) continue;
    // Undecodable bytes (c empty) are handled like control characters: one space, and only after a
    // non-space, so runs of them fold into a single space.
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (*c == ' ' && (out.empty() || out.back() == ' ')) continue;
    // Appends the original bytes of the character rather than re-encoding it.
    out.append(text.substr(at, k - at));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Example: 300 gives 0xAC 0x02 (low seven bits 0x2C with the top bit set, then 2); 0xFFFFFFFF
// takes five bytes, the last being 0x0F.
void appendVarInt(std::string& out, std::uint32_t value) {
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value != 0);
}

// At most five bytes are read, because a valid fifth byte is at most 0x0F and so ends the number.
// Running out of bytes leaves status Incomplete with value reset to 0.
VarInt readVarInt(std::string_view bytes) {
  VarInt v;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    // The fifth byte carries the top four bits only.
    if (k == 4 && byte > 0x0F) {
      v.status = VarInt::Status::Invalid;
      return v;
    }
    v.value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * k);
    if ((byte & 0x80) == 0) {
      v.status = VarInt::Status::Ok;
      v.length = k + 1;
      return v;
    }
  }
  v.value = 0;
  return v;
}

// The port goes high byte first: 25565 becomes 0x63 0xDD.
std::string statusRequest(std::string_view host, std::uint16_t port) {
  std::string handshake;
  appendVarInt(handshake, 0x00);         // packet id
  appendVarInt(handshake, 0xFFFFFFFFu);  // protocol version -1: "only asking"
  appendVarInt(handshake, static_cast<std::uint32_t>(host.size()));
  handshake += host;
  handshake += static_cast<char>(port >> 8);
  handshake += static_cast<char>(port & 0xFF);
  appendVarInt(handshake, 1);  // next state: status
  std::string out;
  appendVarInt(out, static_cast<std::uint32_t>(handshake.size()));
  out += handshake;
  out += std::string_view("\x01\x00", 2);  // the status request: length 1, packet id 0
  return out;
}

// Meant to be called again on the growing buffer: Incomplete asks for more bytes. Wrong ids and
// oversized lengths are refused as soon as their prefixes arrive, before the whole packet does.
// Bytes after the packet are ignored.
Frame readStatusFrame(std::string_view received) {
  Frame frame;
  const auto invalid = [&](std::string why) {
    frame.status = Frame::Status::Invalid;
    frame.error = std::move(why);
    return frame;
  };
  const VarInt length = readVarInt(received);
  if (length.status == VarInt::Status::Invalid) return invalid("geçersiz yanıt (paket boyu)");
  if (length.status == VarInt::Status::Incomplete) return frame;
  if (length.value == 0) return invalid("geçersiz yanıt (boş paket)");
  if (length.value > kMaxPacketBytes) {
    return invalid("yanıt çok büyük (" + std::to_string(length.value) + " bayt)");
  }
  std::string_view body = received.substr(length.length);
  const VarInt id = readVarInt(body);
  if (id.status == VarInt::Status::Invalid || (id.status == VarInt::Status::Ok && id.value != 0)) {
    return invalid("geçersiz yanıt (durum paketi değil)");
  }
  if (id.status == VarInt::Status::Incomplete) {
    // Once the whole declared packet is here, an id that is still unfinished means the length was
    // wrong.
    return body.size() >= length.value ? invalid("geçersiz yanıt (paket boyu)") : frame;
  }
  const VarInt size = readVarInt(body.substr(id.length));
  // The id, the string's length prefix and the string must fill the packet exactly. Example:
  // length 5 = id 1 byte + prefix 1 byte + string 3 bytes.
  if (size.status == VarInt::Status::Invalid ||
      (size.status == VarInt::Status::Ok &&
       std::uint64_t(id.length) + size.length + size.value != length.value)) {
    return invalid("geçersiz yanıt (paket boyu)");
  }
  if (size.status == VarInt::Status::Ok && size.value > kMaxStringBytes) {
    return invalid("yanıt çok büyük (" + std::to_string(size.value) + " bayt)");
  }
  if (body.size() < length.value) return frame;
  if (size.status == VarInt::Status::Incomplete) return invalid("geçersiz yanıt (paket boyu)");
  frame.status = Frame::Status::Complete;
  // This stays within body, since body.size() >= length.value, which equals id.length +
  // size.length + size.value.
  frame.json = std::string(body.substr(id.length + size.length, size.value));
  return frame;
}

ParsedAnswer parseStatusJson(std::string_view json) {
  ParsedAnswer parsed;
  // As JSON, not as YAML: JSON has no aliases, which would let a few kilobytes of answer
  // expand into gigabytes.
  const auto data = platform::yaml::readJson(json);
  if (data.error || data.documents.size() != 1 || data.documents[0].type != Value::Type::Mapping) {
    parsed.error = "geçersiz yanıt (JSON nesnesi değil)";
    return parsed;
  }
  const Value& root = data.documents[0];
  const Value* version = member(root, "version");
  const Value* name = version != nullptr ? member(*version, "name") : nullptr;
  // A numeric or boolean name is taken as its text; only containers and null are refused.
  if (name == nullptr || name->type == Value::Type::Sequence ||
      name->type == Value::Type::Mapping || name->type == Value::Type::Null) {
    parsed.error = "geçersiz yanıt (version.name yok)";
    return parsed;
  }
  StatusAnswer answer;
  answer.versionName = oneLine(name->text);
  // A missing or non-integer protocol or player count stays nullopt and does not fail the parse.
  answer.protocol = integer(member(*version, "protocol"));
  if (const Value* players = member(root, "players")) {
    answer.playersOnline = integer(member(*players, "online"));
    answer.playersMax = integer(member(*players, "max"));
  }
  if (const Value* description = member(root, "description")) {
    std::string text;
    componentText(*description, 0, text);
    answer.description = oneLine(text);
  }
  parsed.answer = std::move(answer);
  return parsed;
}

std::string versionNumberIn(std::string_view name) {
  std::string found;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (!isDigit(name[k]) || (k > 0 && (isDigit(name[k - 1]) || name[k - 1] == '.'))) continue;
    std::size_t end = k;
    int parts = 0;
    while (true) {
      std::size_t digits = end;
      while (digits < name.size() && isDigit(name[digits])) ++digits;
      if (digits == end) break;
      ++parts;
      end = digits;
      if (end + 1 < name.size() && name[end] == '.' && isDigit(name[end + 1]) && parts < 3) {
        ++end;
        continue;
      }
      break;
    }
    // "1.20.4" and "26.1" count; "1" alone, "1.2.3.4" and "1.20a" do not.
    const bool boundary =
        end == name.size() || (!isDigit(name[end]) && name[end] != '.' &&
                               !std::isalpha(static_cast<unsigned char>(name[end])));
    if (parts >= 2 && boundary) found = std::string(name.substr(k, end - k));
    // Jumps past the group so that its inner digits are not tried again as starts.
    k = end;
  }
  return found;
}

}  // namespace slp
