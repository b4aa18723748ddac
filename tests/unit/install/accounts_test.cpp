// Tests of reading and changing the accounts and the server section of a bilgiler.yml.
#include "install/accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testenv.h"
#include "yaml/yaml.h"

namespace {

// A hand-edited file: 4-space indentation, flow collections and comments that the YAML writer
// would lay out otherwise if it wrote the whole file.
const std::string kEdited = testenv::readFile(testenv::fixture("yaml/accounts.yml"));
// The file the install writes.
const std::string kWritten = testenv::readFile(testenv::fixture("yaml/bot-template.out.yml"));

// The section lies between these lines of kEdited; the text around it is the file's own.
const std::string kBeforeBots = "# Hesaplar\n";
// kAfterBots starts with the newline, so the blank line before the next heading belongs to the
// tail that must stay.
const std::string kAfterBots = "\n# Kayıt\n";
const std::string kBeforeServer = "— elle düzenlendi\n";
const std::string kAfterServer = "\n# Genel ayarlar\n";

// Flattens the accounts to user/password/mode/home joined by spaces, or gives the error text; an
// empty home leaves a trailing slash.
std::string names(const std::string& text) {
  const AccountList list = readAccounts(text);
  if (list.error) return "error: " + list.error->message;
  std::string out;
  for (const auto& b : list.bots) {
    out += (out.empty() ? "" : " ") + b.username + "/" + b.password + "/" + b.mode + "/" + b.home;
  }
  return out;
}

// Replaces only the first match; a missing match fails the test and leaves the text as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Builds count accounts, bot1, bot2 and so on, between two comments, to reach the limits of one
// and ten accounts.
std::string withBots(int count) {
  std::string text = "# Ayarlar\nbots:\n";
  for (int k = 1; k <= count; ++k) {
    text += "  - username: bot" + std::to_string(k) + "\n    password: pw" + std::to_string(k) +
            "\n    game:\n      mode: vadi\n";
  }
  return text + "# son\n";
}

}  // namespace

TEST(Accounts, ReadsTheAccountsAndTheServer) {
  // The password yes reads back as the text yes.
  EXPECT_EQ(names(kEdited), "Oyuncu_1/123456/survival/evim abc/yes/skyblock/");
  const ServerFields server = readServer(kEdited);
  ASSERT_FALSE(server.error);
  EXPECT_TRUE(server.present);
  EXPECT_EQ(server.ip, "play.örnek.net");
  EXPECT_EQ(server.port, "25565");
  EXPECT_EQ(server.version, "1.21.8");

  // No bots key is an empty list, not an error, and a file without server has present false.
  EXPECT_EQ(names("settings: {}\n"), "");
  EXPECT_FALSE(readServer("settings: {}\n").present);
  // A bots value that is not a list and a top-level list each get their own message.
  EXPECT_EQ(names("bots: yok\n"), "error: bilgiler.yml'de bots bir liste değil");
  EXPECT_EQ(names("- a\n"), "error: bilgiler.yml geçerli bir YAML nesnesi değil");
  // rfind at 0 checks only the prefix, since the reader's own message follows it.
  EXPECT_EQ(names("a: 1\na: 2\n").rfind("error: bilgiler.yml okunamadı: ", 0), 0u);
}

TEST(Accounts, EveryChangeKeepsTheFileOutsideItsSectionByteForByte) {
  const struct {
    const char* name;
    std::function<ConfigText(const std::string&)> change;
    // accounts is the names string after the change; server chooses which section's marker lines
    // bound the change.
    std::string accounts;  // after the change
    bool server = false;   // the server section changes, not bots
  } kCases[] = {
      {"add",
       [](const std::string& t) {
         return addAccount(t, {"yeni_1", "şifre ğü", "vadi", ""});
       },
       "Oyuncu_1/123456/survival/evim abc/yes/skyblock/ yeni_1/şifre ğü/vadi/"},
      {"remove", [](const std::string& t) { return removeAccount(t, "Oyuncu_1"); },
       "abc/yes/skyblock/"},
      {"passwd", [](const std::string& t) { return changePassword(t, "abc", "000123"); },
       "Oyuncu_1/123456/survival/evim abc/000123/skyblock/"},
      {"set mode and home",
       [](const std::string& t) {
         return changeAccount(t, "abc", {"vadi", "tembiroz"});
       },
       "Oyuncu_1/123456/survival/evim abc/yes/vadi/tembiroz"},
      {"set an empty home",
       [](const std::string& t) {
         // A nullopt mode keeps the current one, and an empty home removes it.
         return changeAccount(t, "Oyuncu_1", {std::nullopt, ""});
       },
       "Oyuncu_1/123456/survival/ abc/yes/skyblock/"},
      {"server",
       [](const std::string& t) {
         // A nullopt ip keeps the current address.
         return changeServer(t, {std::nullopt, 25570, "1.20"});
       },
       "Oyuncu_1/123456/survival/evim abc/yes/skyblock/", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ConfigText out = c.change(kEdited);
    ASSERT_FALSE(out.error) << out.error->message;
    EXPECT_EQ(names(out.text), c.accounts);
    // head runs through the marker line before the section and tail from the one after; both must
    // match kEdited byte for byte.
    const std::string& before = c.server ? kBeforeServer : kBeforeBots;
    const std::string& after = c.server ? kAfterServer : kAfterBots;
    const std::string head = kEdited.substr(0, kEdited.find(before) + before.size());
    const std::string tail = kEdited.substr(kEdited.find(after));
    EXPECT_EQ(out.text.substr(0, head.size()), head) << out.text;
    ASSERT_GE(out.text.size(), tail.size());
    EXPECT_EQ(out.text.substr(out.text.size() - tail.size()), tail) << out.text;
    // The comments inside the section stay with the accounts that remain.
    const auto comments = testenv::commentLines(out.text);
    // These comments must survive every change, the removal of Oyuncu_1 included.
    for (const char* kept : {"# Hesaplar", "# bitti", "# Dosyanın sonu"}) {
      EXPECT_NE(std::find(comments.begin(), comments.end(), kept), comments.end()) << kept;
    }
  }

  // Changing all three rewrites the section: indentation becomes two spaces, the comment moves to
  // one space after server:, the ip loses its quotes, and 1.20 keeps double quotes, since unquoted
  // YAML would read it as a number.
  ConfigText server = changeServer(kEdited, {"mc.örnek.net", 25570, "1.20"});
  ASSERT_FALSE(server.error);
  EXPECT_EQ(server.text, replaced(kEdited,
                                  "server:   # sunucu\n    ip: 'play.örnek.net'\n    port: 25565\n"
                                  "    version: \"1.21.8\"\n",
                                  "server: # sunucu\n  ip: mc.örnek.net\n  port: 25570\n"
                                  "  version: \"1.20\"\n"));
}

TEST(Accounts, AChangeOfTheInstallsOwnFileTouchesOnlyItsLines) {
  ConfigText out = changePassword(kWritten, "Oyuncu_1", "999999");
  ASSERT_FALSE(out.error);
  // The written file keeps its quoted password style, and only that value changes.
  EXPECT_EQ(out.text, replaced(kWritten, "password: \"123456\"", "password: \"999999\""));
  out = changeAccount(kWritten, "abc", {std::nullopt, "çiftlik"});
  ASSERT_FALSE(out.error);
  // A home is added as a new line after mode, at mode's indentation.
  EXPECT_EQ(out.text, replaced(kWritten, "      mode: skyblock\n",
                               "      mode: skyblock\n      home: çiftlik\n"));
  out = changeServer(kWritten, {"h", std::nullopt, std::nullopt});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.text, replaced(kWritten, "ip: play.örnek.net", "ip: h"));
}

TEST(Accounts, RefusedChanges) {
  const struct {
    const char* name;
    // Each change runs while the table is built; the loop below checks only that it failed and how
    // its message begins.
    ConfigText out;
    std::string message;
  } kCases[] = {
      {"the last account", removeAccount(withBots(1), "bot1"),
       "En az bir bot kalmalı; son hesap silinemez."},
      {"an eleventh account", addAccount(withBots(10), {"bot11", "pw11", "vadi", ""}),
       "En çok 10 bot olabilir; bilgiler.yml'de 10 bot var."},
      {"a user name taken", addAccount(withBots(2), {"bot2", "pw", "vadi", ""}),
       "Bu kullanıcı adıyla bir hesap zaten var: bot2"},
      {"no such account", changePassword(withBots(2), "bot3", "pw3"),
       "Bu kullanıcı adıyla bir hesap yok: bot3"},
      {"two of that name",
       removeAccount("bots:\n  - username: ab1\n  - username: ab1\n  - username: c2d\n", "ab1"),
       "Bu kullanıcı adıyla 2 hesap var: ab1; bilgiler.yml'i elle düzenleyin."},
      {"no bots list", removeAccount("server: {}\n", "bot1"), "bilgiler.yml'de bots listesi yok"},
      {"no server section", changeServer("bots: []\n", {"h", std::nullopt, std::nullopt}),
       "bilgiler.yml'de server bölümü yok; --ip, --port ve --version birlikte verin."},
      {"a repeated key elsewhere", changePassword(withBots(1) + "x: 1\nx: 2\n", "bot1", "new"),
       "oluşturulan config geçersiz: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.out.error);
    // Comparing prefixes lets the repeated-key case ignore the reader's detail after its prefix. A
    // key repeated outside bots still fails the change, reported as an invalid generated config.
    EXPECT_EQ(c.out.error->message.substr(0, c.message.size()), c.message);
  }
  // Ten stay ten after one is removed and another added; nine take a tenth.
  EXPECT_FALSE(addAccount(withBots(9), {"bot10", "pw10", "vadi", ""}).error);
  EXPECT_FALSE(removeAccount(withBots(2), "bot2").error);
}

TEST(Accounts, AddingToAFileWithoutAccountsOrWithAnUnusualLayout) {
  ConfigText out = addAccount("# ayarlar\nbots:\n# son\n", {"ilk_bot", "123", "vadi", "ev"});
  ASSERT_FALSE(out.error);
  // In an empty list the account gets two-space indentation, its digits-only password is quoted so
  // it stays text, and the home is written because it is not empty.
  EXPECT_EQ(out.text,
            "# ayarlar\nbots:\n  - username: ilk_bot\n    password: \"123\"\n    game:\n"
            "      mode: vadi\n      home: ev\n# son\n");
  // addAccount appends a bots key after the file's text when none exists.
  out = addAccount("settings: 1\n", {"ilk_bot", "123", "vadi", ""});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(names(out.text), "ilk_bot/123/vadi/");
  EXPECT_EQ(out.text.rfind("settings: 1\nbots:\n", 0), 0u) << out.text;

  // Document markers stay around the one document; the password still reads back as a text.
  out = changePassword("---\nbots:\n- username: abc\n  password: x\n...\n", "abc", "yes");
  ASSERT_FALSE(out.error);
  EXPECT_EQ(names(out.text), "abc/yes//");
  EXPECT_EQ(platform::yaml::readData(out.text).documents[0].items[1].items[0].items[3].type,
            platform::yaml::Value::Type::String);
}

TEST(Accounts, TheDocumentsAfterTheFirstStayByteForByte) {
  // kRest holds a comment, a flow list, an end marker and two more documents, all of which must
  // come back unchanged after every change.
  const std::string kRest = "---\n# ikinci belge\nnotlar:   [a, b]\n...\n---\nson: 1\n";
  const struct {
    const char* name;
    std::string before;
    std::function<ConfigText(const std::string&)> change;
    std::string after;  // of the first document
  } kCases[] = {
      {"a password", "bots:\n  - username: abc\n    password: x\n",
       [](const std::string& t) { return changePassword(t, "abc", "yes"); },
       "bots:\n  - username: abc\n    password: \"yes\"\n"},
      {"an account added after a directive and a marker",
       "%YAML 1.2\n---\n# başlık\nbots:\n  - username: abc\n",
       [](const std::string& t) {
         // The new account follows the last one at its indentation, and the directive, marker and
         // heading are kept.
         return addAccount(t, {"yeni", "pw", "vadi", ""});
       },
       "%YAML 1.2\n---\n# başlık\nbots:\n  - username: abc\n  - username: yeni\n"
       "    password: pw\n    game:\n      mode: vadi\n"},
      {"a server section added to a first document ended by ...", "bots: []\n...\n",
       [](const std::string& t) {
         // The server section goes last in the first document, before its ... end marker.
         return changeServer(t, {"h", 1, "1.20"});
       },
       "bots: []\nserver:\n  ip: h\n  port: 1\n  version: \"1.20\"\n...\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ConfigText out = c.change(c.before + kRest);
    ASSERT_FALSE(out.error) << out.error->message;
    // Comparing against after plus kRest shows the change stayed inside the first document.
    EXPECT_EQ(out.text, c.after + kRest);
  }

  // A first document whose lines do not show where its sections start (two on one line) cannot
  // be changed in place, and the others are not dropped for a whole rewrite: it is refused.
  const ConfigText out =
      changePassword("{ayar: 1, bots: [{username: abc}]}\n" + kRest, "abc", "yes");
  ASSERT_TRUE(out.error);
  // The message names both conditions: several documents, and a first one that cannot be changed
  // in place.
  EXPECT_EQ(out.error->message,
            "bilgiler.yml birden çok YAML belgesi içeriyor ve ilk belgesi yerinde "
            "değiştirilemiyor; dosyayı elle düzenleyin.");
}
