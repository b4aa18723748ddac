// The accounts and server commands against a bilgiler.yml on disk: what they print, what they
// write, and what they leave alone when a change is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

using std::chrono::seconds;

// Exit code and captured standard output and error of one run; the code stays -1 unless a run
// fills it in.
struct Ran {
  std::int64_t code = -1;
  std::string out, err;
};

/// The built program with args and input on its standard input, no terminal.
Ran tavlonWithInput(const std::vector<std::string>& args, const std::string& input = {}) {
  // The shell gets "sh" as $0, and TAVLON_BIN plus args become "$@". printf %s writes the input
  // exactly as given, with no added newline, so inputs like "pw11" arrive without one. exec
  // replaces the shell, so the exit code is the program's. Standard input is a pipe and never a
  // terminal, which the "a password without a terminal" case depends on.
  std::vector<std::string> argv = {"sh", "-c", "printf %s \"$TAVLON_INPUT\" | exec \"$@\"", "sh",
                                   TAVLON_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  // The input goes in through the TAVLON_INPUT environment variable that the shell command reads;
  // each run may take up to 120 seconds.
  const runResult r = run(argv, {}, {{"TAVLON_INPUT", input}}, seconds(120));
  return {r.exitCode, r.stdout, r.stderr};
}

// Permission bits only; a file that cannot be stat'ed gives 0, so a missing file fails both the
// 0640 and the 0600 checks.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Shared endings of the expected outputs: kLater follows each successful change, and kHint follows
// each usage error on standard error.
const std::string kLater = "● Değişiklik bot yeniden başlatılınca geçerli olur: tavlon restart\n";
const std::string kHint = "Kullanım için: tavlon --help\n";

// The header comment, the four-space indent and the extra spaces after "delay:" must come back
// byte for byte after a change, so untouched parts keep their layout.
std::string withBots(int count) {
  std::string text = "# Ayarlar\nsettings:\n    delay:    5000\nbots:\n";
  for (int k = 1; k <= count; ++k) {
    text += "  - username: bot" + std::to_string(k) + "\n    password: pw" + std::to_string(k) +
            "\n    game:\n      mode: vadi\n";
  }
  // The closing "# son\n" is 6 bytes, so the expected texts use substr(0, size - 6) to cut it off
  // and put a new bot entry before it.
  return text + "# son\n";
}

}  // namespace

// HOME points at the temporary directory, so nothing from the real home is read or written.
TEST(Accounts, ChangesAndRefusalsOfTheCommands) {
  testenv::TempDir tmp;
  testenv::ScopedEnv home("HOME", tmp.path());
  const std::string dir = tmp / "bot";
  const std::string config = dir + "/bilgiler.yml";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

  const struct {
    const char* name;
    // Also the text that is expected afterwards when after is empty.
    std::string before;  // bilgiler.yml at the start
    std::vector<std::string> args;
    std::string input;
    // 0 for a change made, 1 for a change refused with a message on standard output, 2 for a usage
    // error on standard error followed by kHint.
    int code;
    std::string out, err;
    // The cases show the rules the commands keep: " ev " and " mc.örnek.net " are trimmed,
    // "+25570" is stored as 25570, "123456" is written quoted, and a trailing "\r\n" is dropped,
    // so 4096 bytes pass while 4097 fail.
    std::string after;  // empty: the file as it was
  } kCases[] = {
      {"add",
       withBots(1),
       {"accounts", "add", "--username", "yeni_1", "--home", " ev ", "--password-stdin"},
       "şifre 1\n",
       0,
       "✓ Hesap eklendi: yeni_1 (2 bot)\n" + kLater,
       "",
       withBots(1).substr(0, withBots(1).size() - 6) +
           "  - username: yeni_1\n    password: şifre 1\n    game:\n      mode: vadi\n"
           "      home: ev\n# son\n"},
      {"remove",
       withBots(2),
       {"accounts", "remove", "bot1"},
       "",
       0,
       "✓ Hesap silindi: bot1 (1 bot)\n" + kLater,
       "",
       "# Ayarlar\nsettings:\n    delay:    5000\nbots:\n  - username: bot2\n    password: pw2\n"
       "    game:\n      mode: vadi\n# son\n"},
      {"passwd from stdin",
       withBots(1),
       {"accounts", "passwd", "bot1", "--password-stdin"},
       "123456\n",
       0,
       "✓ Şifre değiştirildi: bot1\n" + kLater,
       "",
       "# Ayarlar\nsettings:\n    delay:    5000\nbots:\n  - username: bot1\n"
       "    password: \"123456\"\n    game:\n      mode: vadi\n# son\n"},
      {"set",
       withBots(1),
       {"accounts", "set", "bot1", "--mode", "skyblock", "--home=çiftlik"},
       "",
       0,
       "✓ Hesap değiştirildi: bot1\n" + kLater,
       "",
       "# Ayarlar\nsettings:\n    delay:    5000\nbots:\n  - username: bot1\n    password: pw1\n"
       "    game:\n      mode: skyblock\n      home: çiftlik\n# son\n"},
      {"server",
       "server:\n  ip: a\n  port: 1\n  version: \"1.20\"\n" + withBots(1),
       {"server", "--port", "+25570", "--ip", " mc.örnek.net "},
       "",
       0,
       "✓ Sunucu değiştirildi: mc.örnek.net:25570 (sürüm 1.20)\n" + kLater,
       "",
       "server:\n  ip: mc.örnek.net\n  port: 25570\n  version: \"1.20\"\n" + withBots(1)},
      {"the last account",
       withBots(1),
       {"accounts", "remove", "bot1"},
       "",
       1,
       "✗ bilgiler.yml değiştirilmedi\n✖ En az bir bot kalmalı; son hesap silinemez.\n",
       "",
       ""},
      {"an eleventh account",
       withBots(10),
       {"accounts", "add", "--username", "bot11", "--password-stdin"},
       "pw11",
       1,
       "✗ bilgiler.yml değiştirilmedi\n✖ En çok 10 bot olabilir; bilgiler.yml'de 10 bot var.\n",
       "",
       ""},
      {"no such account",
       withBots(1),
       {"accounts", "set", "bot9", "--mode", "vadi"},
       "",
       1,
       "✗ bilgiler.yml değiştirilmedi\n✖ Bu kullanıcı adıyla bir hesap yok: bot9\n",
       "",
       ""},
      {"a password of 4096 bytes",
       withBots(1),
       {"accounts", "passwd", "bot1", "--password-stdin"},
       std::string(4096, 'p') + "\r\n",
       0,
       "✓ Şifre değiştirildi: bot1\n" + kLater,
       "",
       "# Ayarlar\nsettings:\n    delay:    5000\nbots:\n  - username: bot1\n    password: " +
           std::string(4096, 'p') + "\n    game:\n      mode: vadi\n# son\n"},
      {"a password of 4097 bytes",
       withBots(1),
       {"accounts", "passwd", "bot1", "--password-stdin"},
       std::string(4097, 'p') + "\n",
       2,
       "",
       "tavlon accounts passwd: --password-stdin: şifre 4096 bayttan uzun olamaz\n" + kHint,
       ""},
      {"a short password",
       withBots(1),
       {"accounts", "passwd", "bot1", "--password-stdin"},
       " ab \n",
       2,
       "",
       "tavlon accounts passwd: --password-stdin: Şifre en az 3 karakter olmalı.\n" + kHint,
       ""},
      {"a password without a terminal",
       withBots(1),
       {"accounts", "passwd", "bot1"},
       "",
       2,
       "",
       "tavlon accounts passwd: şifre için --password-stdin gerekli (terminal yok)\n" + kHint,
       ""},
      {"a bad user name",
       withBots(1),
       {"accounts", "add", "--username", "a-b", "--password-stdin"},
       "pw1",
       2,
       "",
       "tavlon accounts add: --username: Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt "
       "çizgi).\n" +
           kHint,
       ""},
      {"a blank mode",
       withBots(1),
       {"accounts", "set", "bot1", "--mode="},
       "",
       2,
       "",
       "tavlon accounts: --mode boş olamaz\n" + kHint,
       ""},
      {"a server address with a terminal's control sequence",
       withBots(1),
       {"server", "--ip", "mc.example.net\x1b[2J\x07"},
       "",
       2,
       "",
       "tavlon server: --ip: Server adresi kontrol karakteri (sekme, satır sonu, ESC gibi) "
       "içeremez.\n" +
           kHint,
       ""},
      {"a home of two lines",
       withBots(1),
       {"accounts", "set", "bot1", "--home", "ev\nikinci satır"},
       "",
       2,
       "",
       "tavlon accounts set: --home: Home adı kontrol karakteri (sekme, satır sonu, ESC gibi) "
       "içeremez.\n" +
           kHint,
       ""},
      {"a mode with a tab",
       withBots(1),
       {"accounts", "set", "bot1", "--mode", "sky\tblock"},
       "",
       2,
       "",
       "tavlon accounts set: --mode: Oyun modu kontrol karakteri (sekme, satır sonu, ESC gibi) "
       "içeremez.\n" +
           kHint,
       ""},
      {"a new account's home with an escape",
       withBots(1),
       {"accounts", "add", "--username", "yeni_1", "--home", "\x1b[31mev", "--password-stdin"},
       "pw1",
       2,
       "",
       "tavlon accounts add: --home: Home adı kontrol karakteri (sekme, satır sonu, ESC gibi) "
       "içeremez.\n" +
           kHint,
       ""},
      {"a password as an argument",
       withBots(1),
       {"accounts", "passwd", "bot1", "--password=x"},
       "",
       2,
       "",
       "tavlon accounts: bilinmeyen seçenek: --password\n" + kHint,
       ""},
      {"a port out of range",
       withBots(1),
       {"server", "--port", "65536"},
       "",
       2,
       "",
       "tavlon server: --port: Port 1-65535 arası bir tam sayı olmalı.\n" + kHint,
       ""},
      {"an option of another change",
       withBots(1),
       {"accounts", "remove", "bot1", "--mode", "x"},
       "",
       2,
       "",
       "tavlon accounts remove: --mode bu işlemle kullanılmaz\n" + kHint,
       ""},
      {"a repeated key",
       withBots(1) + "x: 1\nx: 2\n",
       {"accounts", "set", "bot1", "--mode", "x"},
       "",
       1,
       "",
       "",
       ""},
  };
  // The cases share one file and one directory, so each case rewrites the file first and the cases
  // cannot affect each other.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testenv::writeFile(config, c.before));
    // Mode 0640 marks the file as written by the test; a rewrite by the program shows up as 0600
    // at the check below.
    ASSERT_EQ(chmod(config.c_str(), 0640), 0);
    std::vector<std::string> args = c.args;
    // --dir goes after the command's own arguments, so parsing has to accept it in that position.
    args.insert(args.end(), {"--dir", dir});
    const Ran r = tavlonWithInput(args, c.input);
    EXPECT_EQ(r.code, c.code);
    // Only "a repeated key" has code 1 with no expected output; its message depends on the
    // validator's wording, so only the fixed start of the message is compared.
    if (c.code == 1 && c.out.empty()) {
      EXPECT_EQ(r.out.rfind("✗ bilgiler.yml değiştirilmedi\n✖ oluşturulan config geçersiz: ", 0),
                0u)
          << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    // A refused change or a usage error must leave the file byte for byte as it was before.
    EXPECT_EQ(testenv::readFile(config), c.after.empty() ? c.before : c.after);
    EXPECT_EQ(modeOf(config), c.after.empty() ? 0640u : 0600u);
    // Temporary or backup files that the program may use must not be left next to the config.
    EXPECT_EQ(testenv::entries(dir), std::vector<std::string>{"bilgiler.yml"});
  }
}

// No --dir is given in the first two runs, so the program has to find the config in tavlon under
// HOME.
TEST(Accounts, TheTableAndTheServerShowNoPassword) {
  testenv::TempDir tmp;
  testenv::ScopedEnv home("HOME", tmp.path());
  const std::string dir = tmp / "tavlon";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml",
                                 testenv::readFile(testenv::fixture("yaml/accounts.yml"))));
  Ran r = tavlonWithInput({"accounts"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, testenv::box("Hesaplar (2 bot)", {"No  Kullanıcı adı  Oyun modu  Home",
                                                     "1   Oyuncu_1       survival   evim",
                                                     "2   abc            skyblock   -"}));
  // The table checked above may not contain this text anywhere in the output.
  EXPECT_EQ(r.out.find("123456"), std::string::npos);
  r = tavlonWithInput({"server"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            testenv::box("Sunucu", {"Adres:  play.örnek.net", "Port:   25565", "Sürüm:  1.21.8"}));

  // A directory without the file gives code 1 and names the full path it looked for.
  r = tavlonWithInput({"accounts", "--dir", tmp / "yok"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "✗ bilgiler.yml bulunamadı: " + tmp / "yok/bilgiler.yml" + "\n");
}

// The wizard runs on a pseudo-terminal; with --dir given, HOME is not changed here.
TEST(Accounts, AddAsksTheWizardsQuestionsOnATerminal) {
  testenv::TempDir tmp;
  const std::string dir = tmp / "bot";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", withBots(1)));
  PtyOptions o = plainOptions(tmp.path(), /*stdoutToFile=*/false);
  o.argv = {TAVLON_BIN, "accounts", "add", "--dir", dir};
  PtyProgram p(o);
  ASSERT_TRUE(p.expect("Kullanıcı adı"));
  p.sendLine("x");
  ASSERT_TRUE(p.expect("Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi)."));
  // The rejected "x" stays in the field, so Backspace removes it before the new name is typed.
  p.send(keys::kBackspace);
  p.sendLine("ikinci_bot");
  ASSERT_TRUE(p.expect("Şifre"));
  p.sendLine("ab");
  ASSERT_TRUE(p.expect("Şifre en az 3 karakter olmalı."));
  // The rejected "ab" also stays in the field, and "c" completes it to "abc", which is the
  // password the file is expected to hold.
  p.sendLine("c");
  ASSERT_TRUE(p.expect("Oyun modu (/sv için)"));
  // Enter on an empty answer takes the default mode, which the expected file shows as vadi.
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Home adı (opsiyonel — boş bırakabilirsiniz)"));
  p.sendLine("evim");
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_NE(p.plain().find("✓ Hesap eklendi: ikinci_bot (2 bot)"), std::string::npos) << p.plain();
  // The new entry goes before the closing comment, just as in the "add" case.
  EXPECT_EQ(testenv::readFile(dir + "/bilgiler.yml"),
            withBots(1).substr(0, withBots(1).size() - 6) +
                "  - username: ikinci_bot\n    password: abc\n    game:\n      mode: vadi\n"
                "      home: evim\n# son\n");
}

TEST(Accounts, RestartTakesTheChangeToTheRunningBot) {
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  // The bot runs from a clone of the test repository placed where the commands look under the
  // bot's home.
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "file://" + bot.repo(), dir}), 0);
  ASSERT_TRUE(testenv::writeFile(dir + "/bilgiler.yml", withBots(1)));
  ASSERT_EQ(tavlonWithInput({"start"}).code, 0);
  ASSERT_TRUE(bot.waitMarker(seconds(20)).has_value());
  // Removing the marker means the next waitMarker can only see the one written by the restarted
  // bot.
  ASSERT_EQ(unlink(bot.marker().c_str()), 0);

  const Ran r = tavlonWithInput({"accounts", "passwd", "bot1", "--password-stdin", "--restart"},
                                "yeni şifre\n");
  EXPECT_EQ(r.code, 0);
  // The text between "✓ '" and " kapatıldı" varies, so only the start of the output and the part
  // from " kapatıldı" on are compared.
  EXPECT_EQ(r.out.rfind("✓ Şifre değiştirildi: bot1\n✓ '", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find(" kapatıldı\n")),
            " kapatıldı\n✓ Bot başlatıldı (screen: tavlon)\n"
            // This bilgiler.yml names no server to count the accounts against.
            "! Hesapların bağlantısı denetlenemedi: bilgiler.yml'de server.ip yok\n"
            "✔ Bot çalışıyor. Görüntülemek için: screen -x tavlon\n");
  const auto marker = bot.waitMarker(seconds(20));
  ASSERT_TRUE(marker.has_value());
  // The running bot must have read the new password, written plain and unquoted.
  EXPECT_NE(marker->config.find("password: yeni şifre\n"), std::string::npos) << marker->config;
}

TEST(Accounts, RootsChangesLeaveTheFileWithItsOwner) {
  // The ids 65534 are taken as nobody's; only root can chown to them.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the install to another user";
  // An install of an unprivileged user (nobody's ids), changed by root.
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  testenv::TempDir tmp;
  const std::string dir = tmp / "bot";
  const std::string config = dir + "/bilgiler.yml";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(testenv::writeFile(
      config, "server:\n  ip: a\n  port: 1\n  version: \"1.20\"\n" + withBots(1)));
  ASSERT_EQ(chmod(config.c_str(), 0600), 0);
  ASSERT_EQ(chown(dir.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chown(config.c_str(), kUser, kGroup), 0);
  // Order matters: "remove ikinci" only succeeds because an earlier step added it.
  const struct {
    std::vector<std::string> args;
    std::string input;
  } kChanges[] = {
      {{"accounts", "add", "--username", "ikinci", "--password-stdin"}, "şifre 2\n"},
      {{"accounts", "passwd", "bot1", "--password-stdin"}, "123456\n"},
      {{"accounts", "set", "bot1", "--mode", "skyblock"}, ""},
      {{"accounts", "remove", "ikinci"}, ""},
      {{"server", "--port", "25570"}, ""},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", dir});
    const Ran r = tavlonWithInput(args, c.input);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    struct stat st {};
    // lstat looks at the path itself, so the file has to stay a regular file owned by the user and
    // not be swapped for a link.
    ASSERT_EQ(lstat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    // The 07777 mask also checks that no setuid, setgid or sticky bit was added.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // The last change must really reach the file, not just keep its owner and mode.
  EXPECT_NE(testenv::readFile(config).find("port: 25570"), std::string::npos);
  EXPECT_EQ(testenv::entries(dir), std::vector<std::string>{"bilgiler.yml"});
}
