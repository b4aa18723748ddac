// The program's start and its ways out, driven in a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "pty.h"
#include "settings.h"
#include "testenv.h"

namespace {

// These are the banner's six rows as written to a file, trailing blanks included. The terminal
// test strips those blanks before comparing with the screen.
const std::string kBannerRows =
    "████████╗███████╗███╗   ███╗██████╗ ██╗██████╗  ██████╗ ███████╗\n"
    "╚══██╔══╝██╔════╝████╗ ████║██╔══██╗██║██╔══██╗██╔═══██╗╚══███╔╝\n"
    "   ██║   █████╗  ██╔████╔██║██████╔╝██║██████╔╝██║   ██║  ███╔╝ \n"
    "   ██║   ██╔══╝  ██║╚██╔╝██║██╔══██╗██║██╔══██╗██║   ██║ ███╔╝  \n"
    "   ██║   ███████╗██║ ╚═╝ ██║██████╔╝██║██║  ██║╚██████╔╝███████╗\n"
    "   ╚═╝   ╚══════╝╚═╝     ╚═╝╚═════╝ ╚═╝╚═╝  ╚═╝ ╚═════╝ ╚══════╝\n";

/// Everything stdout holds before the first status line, with stdout in a file.
const std::string kFrame =
    "\x1b[2J\x1b[H" + std::string(64, ' ') + "\n" + kBannerRows + "\n ZELMO AFK Bot Yönetim \n\n";

// The site address comes from settings.h, so the expected text follows it.
std::string farewell() {
  return std::string("\nİyi günler dileriz! Sunucu kiralamak için ") + kSiteAddress +
         " adresini inceleyebilirsiniz.\n";
}

// Each test waits for this prompt text before sending any key, so no key arrives before the menu
// is ready.
const char* const kMainMenu = "ne yapmak istersiniz";

/// The parameters of the SGR sequences that end right at position end (several in a row
/// joined), in order.
std::vector<std::string> sgrBefore(const std::string& raw, std::size_t end) {
  // Walks backwards from end, taking one ESC[…m at a time and stopping at anything else. For
  // example, "\x1b[1m\x1b[36mX" with end at X takes 36 first, then 1, giving {"1","36"}.
  std::vector<std::string> params;
  // A byte other than m before end means no SGR ends there.
  while (end > 0 && raw[end - 1] == 'm') {
    std::size_t start = raw.rfind("\x1b[", end - 1);
    if (start == std::string::npos) break;
    std::string body = raw.substr(start + 2, end - 1 - (start + 2));
    // Only digits and semicolons make an SGR body. Anything else, such as a cursor sequence, ends
    // the walk.
    if (body.find_first_not_of("0123456789;") != std::string::npos) break;
    std::vector<std::string> own;
    for (std::size_t from = 0;;) {
      std::size_t semi = body.find(';', from);
      // When no semicolon is left, semi is npos and the rest is taken; an empty body, ESC[m, gives
      // one empty parameter.
      own.push_back(body.substr(from, semi - from));
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    // Parameters are prepended because the sequences are met in reverse, which keeps them in
    // written order.
    params.insert(params.begin(), own.begin(), own.end());
    end = start;
  }
  return params;
}

/// The SGR parameters in front of text where text is styled: preceded by SGR and directly
/// followed by "ESC[0m" (when closed is set); nullopt when it never occurs so.
std::optional<std::vector<std::string>> styleOf(const std::string& raw, const std::string& text,
                                                bool closed = true) {
  // Each occurrence of text is tried in turn; the first one that is styled wins.
  for (std::size_t at = raw.find(text); at != std::string::npos; at = raw.find(text, at + 1)) {
    // At the very end of raw, compare sees fewer than 4 bytes and reports a difference, so that
    // occurrence is skipped.
    if (closed && raw.compare(at + text.size(), 4, "\x1b[0m") != 0) continue;
    std::vector<std::string> params = sgrBefore(raw, at);
    if (!params.empty()) return params;
  }
  return std::nullopt;
}

/// True when the parameters select palette colour n as foreground (3n, 9n, 38;5;n) or, with
/// background set, as background (4n, 10n, 48;5;n).
bool hasColour(const std::vector<std::string>& p, int n, bool background = false) {
  // Colours 0 to 7 use 30+n, or 40+n as background; colours 8 to 15 use 90 and 100 plus n%8. For
  // example, 6 gives 36 and 14 gives 96, and the 256-colour form 38;5;n is accepted either way.
  const std::string low = std::to_string((background ? 40 : 30) + n % 8);
  const std::string high = std::to_string((background ? 100 : 90) + n % 8);
  const std::string extended = background ? "48" : "38";
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (n < 8 && p[k] == low) return true;
    if (n >= 8 && p[k] == high) return true;
    // The bound check keeps a trailing 38 or 48 from reading past the end.
    if (p[k] == extended && k + 2 < p.size() && p[k + 1] == "5" && p[k + 2] == std::to_string(n)) {
      return true;
    }
  }
  return false;
}

// Bold is parameter 1 anywhere in the list; other parameters are ignored.
bool hasBold(const std::vector<std::string>& p) {
  for (const auto& x : p) {
    if (x == "1") return true;
  }
  return false;
}

/// A plain environment: HOME in a temporary folder, the system's tools on PATH.
PtyOptions options(const testenv::TempDir& tmp, bool stdoutToFile = true) {
  return plainOptions(tmp.path(), stdoutToFile);
}

// Each way out runs in a fresh home and process. Stdout must be exactly the frame and the
// farewell, with stderr empty.
TEST(Start, LeavingAtOnceGivesTheBannerAndTheFarewell) {
  const struct {
    const char* name;
    std::vector<std::string_view> keys;
  } kWays[] = {
      {"3. Çıkış", {keys::kDown, keys::kDown, keys::kEnter}},
      {"its number, then enter", {"3", keys::kEnter}},
      {"esc", {keys::kEsc}},
      {"ctrl+c", {keys::kCtrlC}},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    testenv::TempDir tmp;
    PtyProgram p(options(tmp));
    // The menu is awaited before checking the screen and before sending keys.
    ASSERT_TRUE(p.expect(kMainMenu));
    EXPECT_TRUE(p.plain().find("1. Bot Oluşturma İşlemleri") != std::string::npos);
    EXPECT_TRUE(p.plain().find("2. Wiki / Yardım") != std::string::npos);
    EXPECT_TRUE(p.plain().find("└ ↑/↓ gez • 1-3 numaraya git • enter onayla • esc çıkış") !=
                std::string::npos)
        << p.plain();
    for (auto key : way.keys) p.send(key);
    ASSERT_TRUE(p.expectExit(0));
    // Stdout goes to a file here, so no colours are written and the text can be compared exactly.
    EXPECT_EQ(p.stdoutText(), kFrame + farewell());
    EXPECT_EQ(p.stderrText(), "");
  }
}

TEST(Start, WithoutTerminalTheFirstQuestionFailsWithStatusOne) {
  testenv::TempDir tmp;
  PtyOptions o = options(tmp);
  // The program is started with no terminal at all. The first question cannot be asked, and it
  // must exit 1 within 15 seconds.
  o.noTerminal = true;
  PtyProgram p(o);
  ASSERT_TRUE(p.expectExit(1, std::chrono::seconds(15)));
  const std::string out = p.stdoutText();
  // The frame is still printed in full before the error.
  ASSERT_EQ(out.substr(0, kFrame.size()), kFrame);
  const std::string body = out.substr(kFrame.size());
  // One error line with a message of its own, and no farewell.
  ASSERT_GT(body.size(), std::string("✖ \n").size()) << body;
  // ✖ takes three bytes, so together with the space the first 4 bytes form the error mark.
  EXPECT_EQ(body.substr(0, 4), "✖ ") << body;
  // The only newline is the last byte, so the body is one line with no farewell after it.
  EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
  EXPECT_NE(body.find_first_not_of(" \n", 4), std::string::npos) << body;
  EXPECT_EQ(p.stderrText(), "");
}

TEST(Start, AHangupIgnoredFromTheStartStaysIgnored) {
  // As nohup starts a program: SIGHUP ignored before exec.
  testenv::TempDir tmp;
  PtyOptions o = options(tmp);
  // The shell ignores HUP and then execs the program, with $0 bound to TAVLON_BIN. An ignored
  // signal stays ignored across exec.
  o.argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", TAVLON_BIN};
  PtyProgram p(o);
  ASSERT_TRUE(p.expect(kMainMenu));
  ASSERT_EQ(kill(p.pid(), SIGHUP), 0);
  // The 300 ms pump gives the hangup time to act before Esc is sent. The program must still be at
  // the menu and leave normally.
  p.pump(std::chrono::milliseconds(300));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));
  EXPECT_EQ(p.stdoutText(), kFrame + farewell());
}

TEST(Start, OnATerminalLinesAreColouredAndQuestionsLeaveNothingBehind) {
  testenv::TempDir tmp;
  // With stdout on the terminal, colours and cursor motion are written, and raw() captures them.
  PtyProgram p(options(tmp, /*stdoutToFile=*/false));
  ASSERT_TRUE(p.expect(kMainMenu));
  // Enter picks the first item, which runs step 1 and asks for the directory; Esc there leaves the
  // program.
  p.send(keys::kEnter);
  ASSERT_TRUE(p.expect("Botların kurulacağı dizin"));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));

  const std::string raw = p.raw();
  EXPECT_EQ(raw.find("\x1b[2J\x1b[H"), 0u) << raw.substr(0, 40);
  const std::string site = kSiteAddress;
  const struct {
    const char* what;
    std::string text;
    // -2 marks the farewell piece, which is checked by exact bytes instead of by style.
    int colour;  // -1: bold
    bool background;
  } kPieces[] = {
      {"banner row", "████████╗███████╗███╗   ███╗██████╗ ██╗██████╗  ██████╗ ███████╗", 3, false},
      {"intro background", " ZELMO AFK Bot Yönetim ", 6, true},
      {"intro foreground", " ZELMO AFK Bot Yönetim ", 0, false},
      {"step glyph", "◇", 6, false},
      {"step text", "1/6 — Sistem bağımlılıkları kontrol ediliyor", -1, false},
      {"check glyph", "✓", 2, false},
      {"site", site, 6, false},
      {"farewell", " adresini inceleyebilirsiniz.", -2, false},
  };
  for (const auto& piece : kPieces) {
    SCOPED_TRACE(piece.what);
    if (piece.colour == -2) {
      // The host's reset also ends the green: the rest of the line has a reset of its own.
      EXPECT_NE(raw.find(site + "\x1b[0m" + piece.text + "\x1b[0m"), std::string::npos) << raw;
      continue;
    }
    // The piece must be closed by a reset and preceded by at least one SGR sequence.
    auto style = styleOf(raw, piece.text);
    ASSERT_TRUE(style.has_value()) << raw;
    EXPECT_TRUE(piece.colour == -1 ? hasBold(*style)
                                   : hasColour(*style, piece.colour, piece.background))
        << raw;
  }
  // The green part runs straight into the site address, so no reset is expected right after it.
  auto green = styleOf(raw, "İyi günler dileriz! Sunucu kiralamak için ", /*closed=*/false);
  EXPECT_TRUE(green.has_value() && hasColour(*green, 2)) << raw;
  // The glyph's reset comes before the space, so the colour does not spread into the text.
  EXPECT_NE(raw.find("✓\x1b[0m Bağımlılıklar hazır"), std::string::npos) << raw;
  // After the step glyph and its space, the step text opens a style of its own.
  EXPECT_NE(raw.find("◇\x1b[0m \x1b["), std::string::npos) << raw;

  // The screen holds the printed lines only: both questions were erased.
  std::string banner;
  // Trailing blanks are stripped from each row, because the screen text does not keep them.
  for (std::size_t from = 0; from < kBannerRows.size();) {
    std::size_t end = kBannerRows.find('\n', from);
    std::string row = kBannerRows.substr(from, end - from);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    banner += row + "\n";
    from = end + 1;
  }
  // screenText is what stays visible at the end. It matches only if both questions were erased and
  // the printed lines remain.
  EXPECT_EQ(p.screenText(), "\n" + banner +
                                "\n"
                                " ZELMO AFK Bot Yönetim\n"
                                "\n"
                                "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n"
                                "✓ Bağımlılıklar hazır\n"
                                "\n"
                                "İyi günler dileriz! Sunucu kiralamak için " +
                                std::string(kSiteAddress) + " adresini inceleyebilirsiniz.\n");
}

TEST(Start, ATerminalWithoutCursorMotionGetsPlainLinesOnly) {
  testenv::TempDir tmp;
  PtyOptions o = options(tmp, /*stdoutToFile=*/false);
  // TERM=dumb asks for no cursor motion: the menu becomes a numbered list and the answer is typed
  // after "(1-3) >".
  o.env["TERM"] = "dumb";
  PtyProgram p(o);
  ASSERT_TRUE(p.expect("(1-3) >"));
  p.send("1\r");
  ASSERT_TRUE(p.expect("Botların kurulacağı dizin"));
  p.send(keys::kEsc);
  ASSERT_TRUE(p.expectExit(0));

  std::string seen;
  // Carriage returns are dropped, so lines compare by \n alone, including the echoed answer.
  for (const char c : p.raw()) {
    if (c != '\r') seen += c;
  }
  // Not a single escape byte may be written.
  EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
  const std::string tail = std::string(kBannerRows) +
                           "\n ZELMO AFK Bot Yönetim \n\n"
                           "◆ Ana Menü — ne yapmak istersiniz?\n"
                           "  1) 1. Bot Oluşturma İşlemleri\n"
                           "  2) 2. Wiki / Yardım\n"
                           "  3) 3. Çıkış\n"
                           "(1-3) > 1\n"
                           "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n"
                           "Bağımlılıklar kontrol ediliyor...\n"
                           "✓ Bağımlılıklar hazır\n"
                           "◆ Botların kurulacağı dizin\n"
                           "[" +
                           tmp.path() + "/home/tavlon] > \n" + farewell();
  // Only the banner's first row, all blanks, comes before.
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail) << seen;
  // Everything before the tail must be the banner's first, all-blank row of 64 spaces.
  EXPECT_EQ(seen.substr(0, seen.size() - tail.size()), std::string(64, ' ') + "\n");
}

}  // namespace
