// The status exchange's packets and the reading of its JSON answer.
#include "bot/slp.h"

#include <gtest/gtest.h>

namespace {

// Values 128 to 255 wrap through the char cast to the same byte, so the tables read as the bytes
// on the wire.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A status answer around json: length, packet id 0, the string's length, the string.
std::string frameOf(std::string_view json) {
  // Constructing from "\x00" stops at the NUL and gives an empty string, so the resize to 1 is
  // what adds the zero byte that serves as the packet id.
  std::string body = "\x00";
  body.resize(1);
  slp::appendVarInt(body, static_cast<std::uint32_t>(json.size()));
  body += json;
  std::string out;
  // The outer length excludes itself: for "{}" the body 00 02 7B 7D is four bytes, giving the
  // frame 04 00 02 7B 7D.
  slp::appendVarInt(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

}  // namespace

// Seven bits per byte, low group first, high bit on all but the last: 25565 is 0x63DD, so 0x5D
// gives 0xDD, 199 gives 0xC7 and the final 1 gives 0x01.
TEST(Slp, VarIntsBothWays) {
  const struct {
    std::uint32_t value;
    std::string encoded;
  } kCases[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {255, bytes({0xFF, 0x01})},
      {25565, bytes({0xDD, 0xC7, 0x01})},
      {2097151, bytes({0xFF, 0xFF, 0x7F})},
      {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
      {0xFFFFFFFFu, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},  // -1
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string out;
    slp::appendVarInt(out, c.value);
    EXPECT_EQ(out, c.encoded);
    const slp::VarInt v = slp::readVarInt(c.encoded + "rest");
    EXPECT_EQ(v.status, slp::VarInt::Status::Ok);
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(v.length, c.encoded.size());
    // A prefix without its last byte, which is empty for one-byte values, must read as Incomplete,
    // not Invalid.
    EXPECT_EQ(slp::readVarInt(c.encoded.substr(0, c.encoded.size() - 1)).status,
              slp::VarInt::Status::Incomplete);
  }
  // A fifth byte may add only four bits to a 32-bit value, so 0x0F is the largest allowed and 0x1F
  // is Invalid.
  EXPECT_EQ(slp::readVarInt(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F})).status,
            slp::VarInt::Status::Invalid);
  // Six bytes are Invalid even though the last one ends the number, since no 32-bit value needs
  // more than five.
  EXPECT_EQ(slp::readVarInt(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})).status,
            slp::VarInt::Status::Invalid);
}

TEST(Slp, HandshakeWithNextStateOneThenTheStatusRequest) {
  // Length 17 counts id 0, the five-byte -1, name length 7, the seven name bytes, port 0x63 0xDD
  // high byte first, and next state 1; the status request follows as length 1, id 0.
  EXPECT_EQ(slp::statusRequest("mc.test", 25565),
            bytes({17, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 7}) + "mc.test" +
                bytes({0x63, 0xDD, 0x01, 0x01, 0x00}));
}

TEST(Slp, StatusFramesWholeInPiecesAndRefused) {
  const std::string json = R"({"version":{"name":"1.21.8","protocol":772}})";
  const std::string whole = frameOf(json);
  // Every strict prefix, the empty one too, must wait for more bytes rather than be refused.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_EQ(slp::readStatusFrame(whole.substr(0, cut)).status, slp::Frame::Status::Incomplete)
        << cut;
  }
  slp::Frame f = slp::readStatusFrame(whole + "after");
  ASSERT_EQ(f.status, slp::Frame::Status::Complete);
  EXPECT_EQ(f.json, json);
  EXPECT_EQ(slp::readStatusFrame(frameOf("")).json, "");

  const struct {
    const char* name;
    std::string received;
    const char* error;
  } kRefused[] = {
      {"HTTP", "HTTP/1.1 400 Bad Request\r\n", "geçersiz yanıt (durum paketi değil)"},
      {"empty packet", bytes({0x00}), "geçersiz yanıt (boş paket)"},
      {"wrong packet id", bytes({0x02, 0x01, 0x00}), "geçersiz yanıt (durum paketi değil)"},
      {"string longer than the packet", bytes({0x03, 0x00, 0x05, 'a'}),
       "geçersiz yanıt (paket boyu)"},
      {"string shorter than the packet", bytes({0x04, 0x00, 0x01, 'a', 'b'}),
       "geçersiz yanıt (paket boyu)"},
      {"six-byte length", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "geçersiz yanıt (paket boyu)"},
      {"too much", bytes({0xFF, 0xFF, 0xFF, 0x07}), "yanıt çok büyük (16777215 bayt)"},
  };
  // HTTP is refused on a partial frame: 'H' reads as length 72 and 'T' stands where id 0 belongs.
  // 0xFF 0xFF 0xFF 0x07 is 2^24 - 1 and is refused from its length alone.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    f = slp::readStatusFrame(c.received);
    EXPECT_EQ(f.status, slp::Frame::Status::Invalid);
    EXPECT_EQ(f.error, c.error);
  }
  // The largest answer the protocol allows still reads.
  const std::string big(32767 * 3, 'x');
  // The string is 98301 bytes; one byte more turns the same frame into Invalid.
  EXPECT_EQ(slp::readStatusFrame(frameOf(big)).status, slp::Frame::Status::Complete);
  EXPECT_EQ(slp::readStatusFrame(frameOf(big + "x")).status, slp::Frame::Status::Invalid);
}

TEST(Slp, TheAnswersFields) {
  const std::string full = R"({"version":{"name":"Paper 1.20.4","protocol":765},)"
                           R"("players":{"max":100,"online":7,"sample":[{"name":"a","id":"b"}]},)"
                           R"("description":{"text":"\u00a7aTembi\u00a7lroz","extra":[)"
                           R"({"text":" Sunucu\n"},"su"]},"favicon":"data:image/png;base64,AA\/"})";
  slp::ParsedAnswer p = slp::parseStatusJson(full);
  ASSERT_TRUE(p.answer.has_value()) << p.error;
  EXPECT_EQ(p.answer->versionName, "Paper 1.20.4");
  EXPECT_EQ(p.answer->protocol, 765);
  EXPECT_EQ(p.answer->playersOnline, 7);
  EXPECT_EQ(p.answer->playersMax, 100);
  // Each color code, a section sign and the letter after it, is dropped. The extra parts follow
  // the text in order, and the newline reads as a space.
  EXPECT_EQ(p.answer->description, "Tembiroz Sunucu su");

  // A plain description, no players; escape sequences of the server never reach the terminal.
  p = slp::parseStatusJson(
      R"({"description":"A\u001b[2Jb\u202e","version":{"protocol":"x","name":"1.21.8\u009b"}})");
  ASSERT_TRUE(p.answer.has_value()) << p.error;
  EXPECT_EQ(p.answer->versionName, "1.21.8");
  // ESC becomes a space while the rest of its sequence stays as text. U+202E and U+009B are
  // removed, and a protocol that is not a number does not refuse the answer.
  EXPECT_EQ(p.answer->description, "A [2Jb");
  // Nor do the characters that would show the line's text in another order.
  p = slp::parseStatusJson(R"({"version":{"name":"Paper\u202e 1.21\u2066.8\u200f\u061c"},)"
                           R"("description":"g\u202anp.exe\u202c\u2069\u200e"})");
  ASSERT_TRUE(p.answer.has_value()) << p.error;
  EXPECT_EQ(p.answer->versionName, "Paper 1.21.8");
  EXPECT_EQ(p.answer->description, "gnp.exe");
  EXPECT_FALSE(p.answer->protocol.has_value());
  EXPECT_FALSE(p.answer->playersOnline.has_value());

  // Refused inputs include a version that is not an object with a text name, and anything beyond
  // one strict JSON value, such as a second document or YAML syntax.
  for (const char* bad :
       {"", "[]", "{", "not json at all", R"({"version":"1.21"})", R"({"players":{"online":1}})",
        R"({"version":{"name":null}})", "{\"version\":{\"name\":\"a\"}}\n---\n{}",
        // YAML that is no JSON: an alias, a comment, a plain text.
        R"({"version":{"name": &n "Paper 1.21.8"},"description": *n})",
        "# x\n{\"version\":{\"name\":\"a\"}}", "{version: {name: a}}"}) {
    SCOPED_TRACE(bad);
    p = slp::parseStatusJson(bad);
    EXPECT_FALSE(p.answer.has_value());
    EXPECT_NE(p.error, "");
  }
}

TEST(Slp, VersionNumberInTheVersionsName) {
  const struct {
    const char* name;
    const char* number;
  } kCases[] = {
      {"1.21.8", "1.21.8"},
      {"Paper 1.20.4", "1.20.4"},
      {"Spigot 1.8.8", "1.8.8"},
      {"26.1", "26.1"},
      {"Velocity 3.3.0-SNAPSHOT 1.7.2-1.21.4", "1.21.4"},
      {"1.20", "1.20"},
      {"BungeeCord 1.8.x-1.21.x", ""},
      {"Requires MC 1.2.3.4", ""},
      {"Bakımda", ""},
      {"v1.20a", ""},
      {"", ""},
  };
  // The number must stand as a whole word of two or three numerals. Here 1.21.4 is picked over
  // 3.3.0 and 1.7.2, while 1.8.x, four parts, or attached letters give none.
  for (const auto& c : kCases) EXPECT_EQ(slp::versionNumberIn(c.name), c.number) << c.name;
}
