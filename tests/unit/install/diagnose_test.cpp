// Reading the cause of a failure from what git and apt printed.
#include "install/diagnose.h"

#include <gtest/gtest.h>

namespace {

// kMissing ends with the URL that is passed to firstWarning.
const std::string kUnreachable = "Depo sunucusuna ulaşılamadı: ağ ve DNS ayarlarını denetleyin.";
const std::string kMissing = "Depo bulunamadı ya da erişim izni yok: https://example.org/bot.git";

}  // namespace

// Failed name lookups, refused connections and any HTTP error status count as unreachable.
// Not-found, credential and not-a-repository errors count as missing.
TEST(Diagnose, CloneFailuresAsGitReportsThem) {
  struct {
    std::string err;
    std::string warning;  // empty: no cause named
  } kCases[] = {
      {"Cloning into 'a'...\nfatal: unable to access 'https://nonexistent.invalid/x/': Could not "
       "resolve host: nonexistent.invalid\n",
       kUnreachable},
      {"fatal: unable to access 'http://127.0.0.1:1/x/': Failed to connect to 127.0.0.1 port 1 "
       "after 0 ms: Couldn't connect to server\n",
       kUnreachable},
      // Any other refusal of the HTTP server is counted with the network, too.
      {"fatal: unable to access 'https://example.org/bot.git/': The requested URL returned error: "
       "403\n",
       kUnreachable},
      {"remote: Repository not found.\nfatal: repository 'https://example.org/bot.git/' not "
       "found\n",
       kMissing},
      {"fatal: could not read Username for 'https://example.org': No such device or address\n",
       kMissing},
      {"fatal: Authentication failed for 'https://example.org/bot.git/'\n", kMissing},
      {"fatal: '/srv/none' does not appear to be a git repository\nfatal: Could not read from "
       "remote repository.\n\nPlease make sure you have the correct access rights\nand the "
       "repository exists.\n",
       kMissing},
      {"fatal: destination path 'bot' already exists and is not an empty directory.\n", ""},
      {"", ""},
  };
  // value_or("") turns "no cause named" into the empty string these cases expect.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(firstWarning(gitClasses, c.err, "https://example.org/bot.git").value_or(""),
              c.warning);
  }
}

// Both parts of a mark must share one line. Other lines around that line do not matter, but parts
// split across lines, in either order, never match.
TEST(Diagnose, TwoPartMarksMustShareALine) {
  const std::string fetch = "E: Failed to fetch http://deb.debian.org/debian/pool/x.deb  ";
  EXPECT_TRUE(hasMark(staleListMarks, fetch + "404  Not Found [IP: 151.101.2.132 80]"));
  EXPECT_TRUE(hasMark(staleListMarks, "Get:1 x\n" + fetch + "404  Not Found\nE: y"));
  EXPECT_FALSE(hasMark(staleListMarks, fetch + "Temporary failure resolving 'deb.debian.org'\n"
                                               "Err:3 http://x 404  Not Found"));
  EXPECT_FALSE(hasMark(staleListMarks, "Err:3 http://x 404  Not Found\n" + fetch + "Hash Sum"));
}

// The table is checked in order, so a class earlier in it wins even when text for a later class
// also appears.
TEST(Diagnose, TheFirstClassInTheTableWins) {
  // sudo's refusal comes before anything apt might have said.
  EXPECT_EQ(
      firstWarning(aptClasses, "sudo: a password is required\nE: You don't have enough free space"),
      "sudo parola istiyor: programı root olarak ya da parolasız sudo yetkisiyle "
      "çalıştırın.");
  // A failure that no class describes gives no warning at all.
  EXPECT_EQ(firstWarning(aptClasses, "E: Sub-process /usr/bin/dpkg returned an error code (1)"),
            std::nullopt);
}
