// The answers file of the unattended install: fields, the wizard's rules and the file's mode.
#include "app/answers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings.h"
#include "testenv.h"

namespace {

/// The answers as one comparable text, or the errors one per line.
std::string summary(std::string_view text) {
  // Every parse here offers /home/op/tavlon as the install directory, so a file without dir shows
  // that path first, as the defaults test expects.
  const AnswersResult r = parseAnswers(text, "/home/op/tavlon");
  std::string out;
  // Errors win over answers: each error becomes its own line, and when any exist the answers are
  // not shown, so a case compares either the full error list or the full answers, never a mix.
  for (const auto& e : r.errors) out += e + "\n";
  if (!out.empty()) return out;
  const InstallAnswers& a = r.answers;
  // The layout is dir | address:port version, then one | username/password/mode/home group per bot
  // in file order; an empty home leaves nothing after the last slash.
  out = a.dir + " | " + a.server.address + ":" + std::to_string(a.server.port) + " " +
        a.server.version;
  for (const auto& b : a.bots) {
    out += " | " + b.username + "/" + b.password + "/" + b.mode + "/" + b.home;
  }
  return out;
}

}  // namespace

// Quoted and plain values alike lose their surrounding spaces. 0123 stays the text 0123 and yes
// stays yes, rather than becoming a number or a boolean. A home of ~ (YAML null) becomes an empty
// home, and a bot without mode or home gets vadi and an empty home.
TEST(ParseAnswers, EveryFieldTrimmedAsTheWizardTrimsIt) {
  EXPECT_EQ(summary("dir: ' /srv/bot '\n"
                    "server:\n"
                    "  ip: mc.örnek.net\n"
                    "  port: 25566\n"
                    "  version: 1.20\n"
                    "bots:\n"
                    "  - username: Oyuncu_1\n"
                    "    password: \" şğı \"\n"
                    "    mode: skyblock\n"
                    "    home: çiftlik ğüş\n"
                    "  - {username: abc, password: 0123, mode: vadi, home: ~}\n"
                    "  - {username: Ali, password: yes}\n"),
            "/srv/bot | mc.örnek.net:25566 1.20 | Oyuncu_1/şğı/skyblock/çiftlik ğüş"
            " | abc/0123/vadi/ | Ali/yes/vadi/");
}

// With only bots given, the dir, address, port 25565, version 1.21.8 and mode vadi all come from
// the offered defaults.
TEST(ParseAnswers, MissingFieldsTakeTheWizardsOffers) {
  EXPECT_EQ(summary("bots:\n  - username: Oyuncu\n    password: gizli\n"),
            std::string("/home/op/tavlon | ") + kDefaultServerHost +
                ":25565 1.21.8 | Oyuncu/gizli/vadi/");
  // A quoted port '+080' is read as the decimal number 80, so a leading plus sign and a leading
  // zero are both accepted.
  EXPECT_EQ(summary("server: {port: '+080'}\nbots: [{username: abc, password: abc}]\n"),
            std::string("/home/op/tavlon | ") + kDefaultServerHost + ":80 1.21.8 | abc/abc/vadi/");
}

// Only a node value that reads system after trimming picks System; an absent value or auto gives
// Auto.
TEST(ParseAnswers, NodeIsAutoUnlessTheFileKeepsTheSystems) {
  const std::string one = "bots: [{username: abc, password: abc}]\n";
  EXPECT_EQ(parseAnswers(one, "/d").answers.node, NodeChoice::Auto);
  EXPECT_EQ(parseAnswers("node: auto\n" + one, "/d").answers.node, NodeChoice::Auto);
  EXPECT_EQ(parseAnswers("node: ' system '\n" + one, "/d").answers.node, NodeChoice::System);
}

// Each case names the failing field by its path (dir, server.port, bots[2].username) before the
// message, and bot positions count from 1. An empty quoted dir and a bare dir: with no value both
// fail as empty. C0 and C1 control characters are refused in dir, server.ip, server.version and
// home.
TEST(ParseAnswers, EachRejectedFieldIsNamedWithTheWizardsMessage) {
  // This one valid bot is appended so that only the field under test can fail, except in the cases
  // that leave bots out or replace it.
  const std::string one = "bots: [{username: abc, password: abc}]\n";
  // Several errors come out in file order. Within bots[2], the unknown key pasword is reported
  // before the missing password, and the missing password is worded as too short rather than
  // empty. Empty text, a top-level sequence and two documents joined by --- all get the same
  // whole-file message.
  struct {
    std::string text, want;
  } kCases[] = {
      {"dir: ''\n" + one, "dir: Dizin boş olamaz.\n"},
      {"dir:\n" + one, "dir: Dizin boş olamaz.\n"},
      {"dir: [a]\n" + one, "dir: tek bir değer olmalı\n"},
      // Typed into the session's shell, ^U would erase the line typed so far.
      {"dir: \"/srv/a\\x15b\"\n" + one,
       "dir: Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
      {"dir: \"/srv/a\\u009bb\"\n" + one,
       "dir: Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
      {"server: {ip: ' '}\n" + one, "server.ip: Server adresi boş olamaz.\n"},
      {"server: {ip: \"a\\e[2Jb\"}\n" + one,
       "server.ip: Server adresi kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
      {"server: {version: \"1.21\\a\"}\n" + one,
       "server.version: Sürüm kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
      {"server: {port: 70000}\n" + one, "server.port: Port 1-65535 arası bir tam sayı olmalı.\n"},
      {"server: {port: ''}\n" + one, "server.port: Port boş olamaz.\n"},
      {"server: {port: 80.5}\n" + one, "server.port: Port 1-65535 arası bir tam sayı olmalı.\n"},
      {"server: {version: ''}\n" + one, "server.version: Sürüm boş olamaz.\n"},
      {"server: 5\n" + one, "server: ip, port ve version alanları olan bir eşleme olmalı\n"},
      {"server: {ip: a, adres: b}\n" + one, "server.adres: bilinmeyen alan\n"},
      {"servr: {}\n" + one, "servr: bilinmeyen alan\n"},
      {"node: npm\n" + one, "node: auto ya da system olmalı\n"},
      {"node: [system]\n" + one, "node: tek bir değer olmalı\n"},
      {"", "yanıt dosyası tek bir YAML eşlemesi olmalı (dir, server, bots)\n"},
      {"- a\n", "yanıt dosyası tek bir YAML eşlemesi olmalı (dir, server, bots)\n"},
      {one + "---\n" + one, "yanıt dosyası tek bir YAML eşlemesi olmalı (dir, server, bots)\n"},
      {"dir: a\n",
       "bots: her bot için username, password, mode ve home alanları olan bir liste olmalı\n"},
      {"bots: []\n", "bots: 1-10 arası bir sayı girin. (dosyada 0 bot var)\n"},
      {"bots: [x]\n",
       "bots[1]: username, password, mode ve home alanları olan bir eşleme olmalı\n"},
      {"bots:\n  - {username: abc, password: abc}\n  - {username: 'a b', password: ab}\n",
       "bots[2].username: Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi).\n"
       "bots[2].password: Şifre en az 3 karakter olmalı.\n"},
      {"bots: [{password: abc}, {username: abc, pasword: abc}]\n",
       "bots[1].username: Kullanıcı adı boş olamaz.\n"
       "bots[2].pasword: bilinmeyen alan\n"
       "bots[2].password: Şifre en az 3 karakter olmalı.\n"},
      {"bots: [{username: abc, password: abc, mode: ' '}]\n",
       "bots[1].mode: Oyun modu boş olamaz.\n"},
      {"bots: [{username: abc, password: abc, home: {a: 1}}]\n",
       "bots[1].home: tek bir değer olmalı\n"},
      {"bots: [{username: abc, password: abc, home: \"ev\\niki\"}]\n",
       "bots[1].home: Home adı kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.\n"},
  };
  // SCOPED_TRACE prints the case's YAML with any failure, since the same messages repeat across
  // cases.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(summary(c.text), c.want);
  }
  // Eleven otherwise valid bots go past the limit of ten, and the message quotes the count of 11.
  std::string eleven = "bots:\n";
  for (int k = 0; k < 11; ++k) eleven += "  - {username: abc, password: abc}\n";
  EXPECT_EQ(summary(eleven), "bots: 1-10 arası bir sayı girin. (dosyada 11 bot var)\n");
}

// A duplicate key and an unclosed flow sequence are refused by the YAML reader itself. Each gives
// exactly one error: the fixed prefix followed by the reader's own text.
TEST(ParseAnswers, TextThatIsNotStrictYamlIsRefusedWithTheReadersMessage) {
  for (const char* text : {"dir: a\ndir: b\nbots: []\n", "bots: [\n"}) {
    SCOPED_TRACE(text);
    const auto errors = parseAnswers(text, "/d").errors;
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 only tries a match at the start, so it returns 0 exactly when the
    // error begins with the prefix.
    EXPECT_EQ(errors[0].rfind("yanıt dosyası okunamadı: ", 0), 0u) << errors[0];
  }
}

// About a kilobyte of nested aliases would expand into millions of nodes: any alias is refused.
TEST(ParseAnswers, AliasesAreRefused) {
  // Level a holds ten scalars, and each of b to k is a list of ten aliases to the level before it.
  // That gives 10 at a, 100 at b, and a factor of ten per letter, so k alone stands for 10^11
  // copies of x.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + char(c - 1);
    bomb += "]\n";
  }
  // Three texts are refused with the same message: an alias to an anchor never defined, one to a
  // plain scalar used as a password, and the bomb. So the refusal does not depend on what the
  // alias names.
  const std::vector<std::string> kTexts = {
      "bots: *nothing\n", "x: &p abc\nbots: [{username: abc, password: *p}]\n", bomb};
  for (const std::string& text : kTexts) {
    // Only the first 80 characters go into the trace, which keeps the long bomb out of the failure
    // output.
    SCOPED_TRACE(text.substr(0, 80));
    const auto errors = parseAnswers(text, "/d").errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("yanıt dosyası takma ad (*ad) içeremez: ", 0), 0u) << errors[0];
  }
}

// Owner bits are free, but any group or other bit refuses the file, even write or execute alone. A
// refused file gets a chmod 600 hint with its path and empty text. bots: [] is read back even
// though parseAnswers would reject it, because reading does not parse.
TEST(ReadAnswersFile, OnlyARegularFileNoOneElseMayRead) {
  testenv::TempDir tmp;
  const std::string text = "bots: []\n";
  const struct {
    mode_t mode;
    bool read;
  } kModes[] = {{0600, true},  {0400, true},  {0700, true},  {0640, false},
                {0604, false}, {0620, false}, {0602, false}, {0610, false}};
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.mode);
    // The name uses the decimal value of the mode, so 0600 becomes a384, the file the symlink
    // below points at.
    const std::string path = tmp / ("a" + std::to_string(m.mode));
    ASSERT_TRUE(testenv::writeFile(path, text));
    // chmod sets exactly the mode under test, whatever mode writeFile gave the new file.
    ASSERT_EQ(chmod(path.c_str(), m.mode), 0);
    const AnswersFile f = readAnswersFile(path);
    if (m.read) {
      EXPECT_EQ(f.error, std::nullopt);
      EXPECT_EQ(f.text, text);
    } else {
      EXPECT_EQ(f.error, "yanıt dosyası başkalarınca okunabilir: chmod 600 " + path);
      EXPECT_EQ(f.text, "");
    }
  }

  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = tmp / "big";
  // The file is one byte past 64 KiB, 65537 bytes, and its mode passes, so only the size can
  // refuse it.
  ASSERT_TRUE(testenv::writeFile(big, std::string(64 * 1024 + 1, '#')));
  ASSERT_EQ(chmod(big.c_str(), 0600), 0);
  const std::string link = tmp / "link";
  ASSERT_EQ(symlink((tmp / "a384").c_str(), link.c_str()), 0);  // to the 0600 file
  // A directory, a FIFO and a character device are each refused as not regular. A missing path
  // carries the system's error text. The symlink is accepted, so its target's type and mode are
  // what get checked.
  const struct {
    std::string path;
    std::optional<std::string> error;
  } kFiles[] = {
      {tmp.path(), "yanıt dosyası düzenli bir dosya değil: " + tmp.path()},
      {fifo, "yanıt dosyası düzenli bir dosya değil: " + fifo},
      {"/dev/zero", "yanıt dosyası düzenli bir dosya değil: /dev/zero"},
      {big, "yanıt dosyası çok büyük (en çok 64 KiB): " + big},
      {tmp / "none", "yanıt dosyası okunamadı: " + tmp / "none" + ": No such file or directory"},
      {link, std::nullopt},
  };
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(readAnswersFile(c.path).error, c.error);
  }
}
