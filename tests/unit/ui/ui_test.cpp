// Styled pieces, status lines and boxes as the bytes they put on stdout.
#include "ui/ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tui/style.h"

// Raw SGR sequences the expected output is written in.
#define RESET "\x1b[0m"
#define BOLD "\x1b[1m"
#define RED "\x1b[31m"
#define GREEN "\x1b[32m"
#define YELLOW "\x1b[33m"
#define CYAN "\x1b[36m"
#define GREY "\x1b[90m"

namespace {

// What fn printed on stdout.
std::string captured(const std::function<void()>& fn) {
  // Flushing first keeps earlier buffered output out of the capture; the flush after fn puts all
  // of its output in the file before stdout is restored.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  std::FILE* file = std::tmpfile();
  // File descriptor 1 now points at a temporary file; the saved duplicate restores it afterwards.
  dup2(fileno(file), STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  // Rewind, since writing left the position at the end of the file.
  std::rewind(file);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
  std::fclose(file);
  return out;
}

// The lines "from" to "to", each its own number, joined by line feeds.
std::string numbered(int from, int to) {
  std::string out;
  // No line feed after the last number: numbered(1, 3) is 1, 2 and 3 on three lines.
  for (int k = from; k <= to; ++k) out += std::to_string(k) + (k < to ? "\n" : "");
  return out;
}

// Runs each test once with colour off and once on; TearDown turns colour off so later tests see
// plain output.
class Colour : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::setColorEnabled(GetParam()); }
  void TearDown() override { platform::setColorEnabled(false); }
};

}  // namespace

// The cases show the mapping: foreground 0-7 become 30+n and 8-15 become 90+(n-8), background 6
// gives 46 and 12 gives 104, -1 leaves a colour out, bold comes first, and an empty style gives no
// sequence.
TEST(Style, SgrOfEachAttribute) {
  struct {
    platform::Style style;
    std::string want;
  } kCases[] = {
      {{3}, YELLOW},
      {{8}, GREY},
      {{15}, "\x1b[97m"},
      {{0, 6}, "\x1b[30;46m"},
      {{-1, 12}, "\x1b[104m"},
      {{-1, -1, true}, BOLD},
      {{1, -1, true}, "\x1b[1;31m"},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(platform::sgr(c.style), c.want);
  }
}

// Width is in terminal columns: CJK characters count two, a combining mark none, SGR and OSC
// sequences none, an invalid byte one.
TEST(Style, WidthCountsColumns) {
  struct {
    std::string text;
    std::size_t want;
  } kCases[] = {
      {"Çıkış", 5},         {"東京", 4},         {"e\u0301", 1},  // combining acute
      {CYAN "ab" RESET, 2}, {"\x1b]0;t\a x", 2}, {"\xff", 1},    {"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::displayWidth(c.text), c.want);
  }
}

TEST(Style, MultiLineTextIsPaddedWithOrWithoutColour) {
  const platform::Style yellow{3};
  // Each line is padded to the widest, çok at 3 columns; with colour each line's text is wrapped
  // on its own and the padding stays outside the colour.
  EXPECT_EQ(platform::styled(yellow, "\nab\nçok", false), "   \nab \nçok");
  EXPECT_EQ(platform::styled(yellow, "\nab\nçok", true),
            YELLOW RESET "   \n" YELLOW "ab" RESET " \n" YELLOW "çok" RESET);
  // At 3 columns ab東 would need 4, so 東 starts the next piece; fitColumns keeps only ab, the part
  // that fits.
  EXPECT_EQ(platform::wrapColumns("ab東cd", 3), (std::vector<std::string>{"ab", "東c", "d"}));
  EXPECT_EQ(platform::fitColumns("ab東cd", 3), "ab");
}

TEST_P(Colour, StatusLines) {
  const bool on = GetParam();
  // Wraps text in a colour and reset only when the parameter turns colour on.
  const auto c = [&](const char* sgr, std::string text) { return on ? sgr + text + RESET : text; };
  struct {
    std::function<void()> print;
    std::string want;
  } kCases[] = {
      {[] { logStep("1/6 — Sistem bağımlılıkları kontrol ediliyor"); },
       c(CYAN, "◇") + " " + c(BOLD, "1/6 — Sistem bağımlılıkları kontrol ediliyor") + "\n"},
      {[] { logInfo("Bilgi"); }, c(CYAN, "●") + " Bilgi\n"},
      {[] { logWarn("Dikkat"); }, c(YELLOW, "▲") + " Dikkat\n"},
      {[] { logError(""); }, c(RED, "✖") + " \n"},
      {[] { logError("satır 1\nsatır 2"); }, c(RED, "✖") + " satır 1\nsatır 2\n"},
      {[] { logSuccess("Tamam"); }, c(GREEN, "✔") + " Tamam\n"},
      {[] { logCommandError(numbered(1, 30)); }, c(RED, "✖") + " " + numbered(1, 30) + "\n"},
      {[] { logCommandError(numbered(1, 32)); }, c(RED, "✖") + " " +
                                                     c(GREY, "… (ilk 2 satır gösterilmiyor)") +
                                                     "\n" + numbered(3, 32) + "\n"},
      {[] { logMessage("not"); }, c(GREY, "│") + " not\n"},
      {[] { checkLine(" Config yazıldı: /d/bilgiler.yml (3 bot)"); },
       c(GREEN, "✓") + " Config yazıldı: /d/bilgiler.yml (3 bot)\n"},
      {[] { crossLine(" Olmadı"); }, c(RED, "✗") + " Olmadı\n"},
      {[] { noticeLine(" Not"); }, c(YELLOW, "!") + " Not\n"},
      {[] { intro(" ZELMO AFK Bot Yönetim "); },
       c("\x1b[30;46m", " ZELMO AFK Bot Yönetim ") + "\n\n"},
      {[] { outro("Hoşça kal " + render(accentStyle, "site.example") + " bitti"); },
       "\n" + c(GREEN, "Hoşça kal " + c(CYAN, "site.example") + " bitti") + "\n"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.want);
    EXPECT_EQ(captured(k.print), k.want);
  }
}

// Instantiates the Colour tests for colour off and on.
INSTANTIATE_TEST_SUITE_P(Ui, Colour, testing::Bool());

// Inner width is the widest of title and lines plus two spaces each side: Özet is 4, so 8 dashes.
// A blank row always follows the title, an empty list adds one blank row, embedded line feeds
// split rows, and wide and combining characters are padded by columns.
TEST(Box, Geometry) {
  platform::setColorEnabled(false);
  struct {
    std::string title;
    std::vector<std::string> lines;
    std::vector<std::string> want;
  } kCases[] = {
      {"Özet", {}, {"╭────────╮", "│  Özet  │", "│        │", "│        │", "╰────────╯"}},
      {"Başlık geniş",
       {"a", ""},
       {"╭────────────────╮", "│  Başlık geniş  │", "│                │", "│  a             │",
        "│                │", "╰────────────────╯"}},
      {"T",
       {"iki\nsatır", "Çıkış"},
       {"╭─────────╮", "│  T      │", "│         │", "│  iki    │", "│  satır  │", "│  Çıkış  │",
        "╰─────────╯"}},
      {"Geniş",
       {"東京", "e\u0301e"},
       {"╭─────────╮", "│  Geniş  │", "│         │", "│  東京   │", "│  e\u0301e     │",
        "╰─────────╯"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(boxLines(c.title, c.lines), c.want);
  }
}

TEST(Box, StyledPiecesArePaddedByVisibleWidth) {
  // Colour is on only while the box is built, so later tests print plain; padding uses visible
  // width, so Komut: npm start fills 16 of the 20 inner columns despite its colour codes.
  platform::setColorEnabled(true);
  const auto rows = boxLines("Yardım", {"Komut: " + render(accentStyle, "npm start"), "kısa"});
  platform::setColorEnabled(false);
  const std::vector<std::string> want = {
      GREY "╭────────────────────╮" RESET,
      GREY "│" RESET "  " BOLD "Yardım" RESET "            " GREY "│" RESET,
      GREY "│" RESET "                    " GREY "│" RESET,
      GREY "│" RESET "  Komut: " CYAN "npm start" RESET "  " GREY "│" RESET,
      GREY "│" RESET "  kısa              " GREY "│" RESET,
      GREY "╰────────────────────╯" RESET,
  };
  EXPECT_EQ(rows, want);
  // note prints the same box rows, each ended by a line feed.
  EXPECT_EQ(captured([] { note("A", {"b"}); }), "╭─────╮\n│  A  │\n│     │\n│  b  │\n╰─────╯\n");
}
