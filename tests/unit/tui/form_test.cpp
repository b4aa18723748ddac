// Field models without a terminal: editing, validation, masking, frames at narrow widths.
#include "tui/form.h"

#include <gtest/gtest.h>

#include "tui/style.h"
#include "tui/terminfo.h"

using platform::FieldStep;
using platform::Key;
using platform::KeyKind;
using platform::View;

namespace {

// k builds a key that carries no text, and ch builds a Char key that carries the typed text.
Key k(KeyKind kind) { return Key{kind, {}}; }
Key ch(std::string text) { return Key{KeyKind::Char, std::move(text)}; }

// This default map supplies the help row of every frame, such as "enter submit • ctrl+c quit".
const platform::KeyMap kKeys = platform::defaultKeyMap();

// Builds an unmasked field titled "Ad" with a placeholder and an optional validator.
platform::TextField text(std::string initial, platform::FieldValidator v = nullptr) {
  return platform::TextField("Ad", "yer tutucu", initial, false, std::move(v));
}

}  // namespace

// The cursor counts code points, so "şğı" (six bytes) opens at 3. Left then Backspace removes ğ
// and leaves the cursor at 1. CtrlW at the end removes "üç" but keeps the spaces before it. After
// two Lefts it removes "iki  " instead, giving "bir üç" with the cursor at 4. CtrlU drops
// everything before the cursor. Paste inserts its text, and Tab and Up change nothing.
TEST(TextField, EditsByCodePoint) {
  struct {
    std::string initial;
    std::vector<Key> keys;
    std::string want;
    std::size_t cursor;
  } kCases[] = {
      {"şğı", {}, "şğı", 3},  // opens with the cursor at the end
      {"şğı", {k(KeyKind::Left), k(KeyKind::Backspace)}, "şı", 1},
      {"şğı", {k(KeyKind::Home), k(KeyKind::Delete), ch("ç")}, "çğı", 1},
      {"şğı", {k(KeyKind::CtrlA), k(KeyKind::Right), ch("東")}, "ş東ğı", 2},
      {"ab", {k(KeyKind::Home), k(KeyKind::CtrlE), ch("c")}, "abc", 3},
      {"ab", {k(KeyKind::End), k(KeyKind::Right), k(KeyKind::Delete)}, "ab", 2},
      {"", {k(KeyKind::Backspace), k(KeyKind::Left), k(KeyKind::Delete)}, "", 0},
      {"bir iki  üç", {k(KeyKind::CtrlW)}, "bir iki  ", 9},
      {"bir iki  üç", {k(KeyKind::Left), k(KeyKind::Left), k(KeyKind::CtrlW)}, "bir üç", 4},
      {"bir iki", {k(KeyKind::Left), k(KeyKind::CtrlU)}, "i", 0},
      {"ab", {Key{KeyKind::Paste, "x y"}, k(KeyKind::Tab), k(KeyKind::Up)}, "abx y", 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.initial + " -> " + c.want);
    auto field = text(c.initial);
    // None of these keys submits, so each one must return Continue.
    for (const auto& key : c.keys) EXPECT_EQ(field.onKey(key), FieldStep::Continue);
    EXPECT_EQ(field.value(), c.want);
    EXPECT_EQ(field.cursor(), c.cursor);
  }
}

// The validator rejects a value made only of spaces. Enter then returns Continue and sets the
// error. The frame shows the error on the row after the value and before the help row.
TEST(TextField, ValidatorKeepsTheFieldOpenWithItsMessage) {
  auto field = text("  ", [](std::string_view v) -> std::optional<std::string> {
    if (v.find_first_not_of(' ') == std::string_view::npos) return "Ad boş olamaz.";
    return std::nullopt;
  });
  EXPECT_EQ(field.onKey(k(KeyKind::Enter)), FieldStep::Continue);
  EXPECT_EQ(field.error(), "Ad boş olamaz.");
  const auto rejected = field.frame(View{40, 24, false}, kKeys);
  EXPECT_EQ(rejected.lines, (std::vector<std::string>{"◆ Ad", "│   ", "│ Ad boş olamaz.",
                                                      "└ enter submit • ctrl+c quit"}));
  field.onKey(ch("x"));
  // Once "x" is typed, the value "  x" passes, so Enter submits and the error clears. The value is
  // not trimmed.
  EXPECT_EQ(field.onKey(k(KeyKind::Enter)), FieldStep::Submit);
  EXPECT_EQ(field.value(), "  x");
  EXPECT_EQ(field.error(), "");
}

// The value row starts with the two-column bar "│ ", so the cursor of an empty field sits at
// column 2 on row 1.
TEST(TextField, PlaceholderShowsOnlyWhileEmpty) {
  auto field = text("");
  auto f = field.frame(View{40, 24, false}, kKeys);
  EXPECT_EQ(f.lines[1], "│ yer tutucu");
  EXPECT_EQ(f.cursorRow, 1);
  EXPECT_EQ(f.cursorColumn, 2);
  field.onKey(ch("y"));
  EXPECT_EQ(field.frame(View{40, 24, false}, kKeys).lines[1], "│ y");
}

// The tab key is not inserted, so five code points remain and five stars are drawn. The cursor
// lands at 2 + 5 = 7, and none of the clear letters appear in the frame.
TEST(TextField, MaskedEchoShowsOneStarPerCodePoint) {
  platform::TextField field("Şifre", "", "", true, nullptr);
  for (const char* c : {" ", "ş", "ğ", "ı", "東", "\t"}) field.onKey(ch(c));
  const auto f = field.frame(View{40, 24, true}, kKeys);
  std::string all;
  for (const auto& line : f.lines) all += line + "\n";
  EXPECT_NE(all.find("│ \x1b[0m*****\n"), std::string::npos) << all;
  for (const char* clear : {"ş", "ğ", "ı", "東"}) EXPECT_EQ(all.find(clear), std::string::npos);
  EXPECT_EQ(f.cursorColumn, 7);
  EXPECT_EQ(field.value(), " şğı東");
}

TEST(TextField, LongEntryScrollsInsideANarrowTerminal) {
  auto field = text("abcdefghijklmnopqrstuvwxyz東京");
  const View narrow{20, 10, false};
  auto f = field.frame(narrow, kKeys);
  // 19 usable columns, 2 for the bar: the end of the entry and the cursor cell fit in 17.
  EXPECT_EQ(f.lines[1], "│ opqrstuvwxyz東京");
  // The entry is 26 letters plus two wide characters, 30 columns in all. The last 16 columns plus
  // one cursor cell fill the 17 available, so the cursor sits at column 2 + 16 = 18.
  EXPECT_EQ(f.cursorColumn, 18);
  // Twenty Lefts put the cursor before "i", and the window scrolls so that "i" begins it, with the
  // cursor back at column 2.
  for (int i = 0; i < 20; ++i) field.onKey(k(KeyKind::Left));
  f = field.frame(narrow, kKeys);
  EXPECT_EQ(f.lines[1], "│ ijklmnopqrstuvwxy");
  EXPECT_EQ(f.cursorColumn, 2);
  field.onKey(k(KeyKind::Home));
  f = field.frame(narrow, kKeys);
  EXPECT_EQ(f.lines[1], "│ abcdefghijklmnopq");
  // A wide character cut by the edge shows as a blank; no row reaches the last column.
  auto wide = text("東京東京東京東京東京");
  // Ten wide characters take 20 columns. From position 1 the window shows eight of them (16
  // columns), and the ninth, which would cross the edge, becomes a single blank.
  wide.onKey(k(KeyKind::Home));
  wide.onKey(k(KeyKind::Right));
  f = wide.frame(narrow, kKeys);
  EXPECT_EQ(f.lines[1], "│ 東京東京東京東京 ");
  for (const auto& line : field.frame(narrow, kKeys).lines) {
    EXPECT_LE(platform::displayWidth(line), 19u) << line;
  }
}

// At width 20 the title breaks after 19 columns ("◆ " plus 17). The continuation and the wrapped
// help row are indented by two spaces. The title takes two rows, so the value row and cursor move
// to row 2.
TEST(TextField, LongTitleAndHelpWrapAtNarrowWidths) {
  platform::TextField field("Botların kurulacağı dizin", "", "x", false, nullptr);
  const auto f = field.frame(View{20, 10, false}, kKeys);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"◆ Botların kurulaca", "  ğı dizin", "│ x",
                                               "└ enter submit • ct", "  rl+c quit"}));
  EXPECT_EQ(f.cursorRow, 2);
}

// The last two arguments list the letters for yes ("ey") and no ("hn"). A listed letter submits
// that answer, and "Y" shows that case is ignored. Left from no gives yes, Right from yes gives
// no, and three Tabs from no end on yes. Enter submits the current answer, while an unlisted
// letter or Up changes nothing.
TEST(ConfirmField, KeysAndButtons) {
  struct {
    bool preset;
    std::vector<Key> keys;
    bool want;
    FieldStep last;
  } kCases[] = {
      {false, {k(KeyKind::Enter)}, false, FieldStep::Submit},
      {true, {k(KeyKind::Enter)}, true, FieldStep::Submit},
      {true, {k(KeyKind::Right)}, false, FieldStep::Continue},
      {false, {k(KeyKind::Left)}, true, FieldStep::Continue},
      {false, {k(KeyKind::Tab), k(KeyKind::Tab), k(KeyKind::Tab)}, true, FieldStep::Continue},
      {false, {ch("e")}, true, FieldStep::Submit},
      {false, {ch("Y")}, true, FieldStep::Submit},
      {true, {ch("h")}, false, FieldStep::Submit},
      {true, {ch("n")}, false, FieldStep::Submit},
      {true, {ch("x"), k(KeyKind::Up)}, true, FieldStep::Continue},
  };
  for (const auto& c : kCases) {
    platform::ConfirmField field("Devam?", "Evet", "Hayır", c.preset, "ey", "hn");
    FieldStep last = FieldStep::Continue;
    for (const auto& key : c.keys) last = field.onKey(key);
    EXPECT_EQ(field.value(), c.want);
    EXPECT_EQ(last, c.last);
  }
  platform::ConfirmField field("Devam?", "Evet", "Hayır", false, "ey", "hn");
  // Without color the chosen button is bracketed. With color it is drawn in 30;46 and the bar in
  // 90.
  EXPECT_EQ(field.frame(View{80, 24, false}, kKeys).lines[1], "│  Evet   [Hayır]");
  EXPECT_EQ(field.frame(View{80, 24, true}, kKeys).lines[1],
            "\x1b[90m│ \x1b[0m Evet   \x1b[30;46m Hayır \x1b[0m");
}

// Movement clamps at both ends with no wrap. Up at 0 stays at 0, and the fifth downward key stays
// on entry 4. Both "j" and Down move down, and "k" moves up. The "›" marks the selected entry.
TEST(SelectField, CursorMovesWithinTheListAndShowsThrough) {
  platform::SelectField field("Seç", {"bir", "iki", "üç", "dört", "beş"});
  EXPECT_EQ(field.selected(), 0u);
  field.onKey(k(KeyKind::Up));
  EXPECT_EQ(field.selected(), 0u);
  for (const auto& key : {k(KeyKind::Down), ch("j"), ch("j"), k(KeyKind::Down), k(KeyKind::Down)}) {
    field.onKey(key);
  }
  EXPECT_EQ(field.selected(), 4u);
  field.onKey(ch("k"));
  EXPECT_EQ(field.selected(), 3u);
  EXPECT_EQ(field.frame(View{80, 24, false}, kKeys).lines,
            (std::vector<std::string>{"◆ Seç", "│   bir", "│   iki", "│   üç", "│ › dört",
                                      "│   beş", "└ ↑/↓ move • enter submit • ctrl+c quit"}));
  // A terminal too short for the list shows a window that holds the cursor.
  EXPECT_EQ(field.frame(View{80, 6, false}, kKeys).lines,
            (std::vector<std::string>{"◆ Seç", "│   üç", "│ › dört",
                                      "└ ↑/↓ move • enter submit • ctrl+c quit"}));
  EXPECT_EQ(field.onKey(k(KeyKind::Enter)), FieldStep::Submit);
  EXPECT_EQ(field.selected(), 3u);
  // At width 12 the selected row still fits whole. At width 16 a long label is cut with "…" to 15
  // columns.
  EXPECT_EQ(field.frame(View{12, 24, false}, kKeys).lines[4], "│ › dört");
  platform::SelectField longLabel("S", {"çok uzun bir seçenek"});
  EXPECT_EQ(longLabel.frame(View{16, 24, false}, kKeys).lines[1], "│ › çok uzun b…");
}

// Digits build up a number while some entry's leading number begins with them. "3" alone picks
// "3.bot", and "33" and "33253" pick "33253.tavlon". A digit that fits no entry starts anew or is
// ignored, and 0 matches nothing. An entry with no number is never matched. Arrows and letters end
// the number being built.
TEST(SelectField, DigitsMoveToTheEntryOfThatNumber) {
  const std::vector<std::string> menu = {"1. Kur", "2. Yardım", "3. Çıkış"};
  const std::vector<std::string> help = {"1. Giriş", "2. Hesaplar", "← Geri"};
  const std::vector<std::string> sessions = {"4242.tavlon  (isim: tavlon)",
                                             "33253.tavlon  (isim: tavlon)", "3.bot  (isim: bot)",
                                             "← Vazgeç"};
  const struct {
    const char* name;
    const std::vector<std::string>& labels;
    std::vector<Key> keys;
    std::size_t selected;
  } kCases[] = {
      {"a digit", menu, {ch("3")}, 2},
      {"digits in turn", menu, {ch("3"), ch("2")}, 1},  // no entry 32: the 2 starts anew
      {"no such entry", menu, {ch("2"), ch("9")}, 1},
      {"no number zero", menu, {ch("0")}, 0},
      {"arrows after a digit", menu, {ch("3"), k(KeyKind::Up)}, 1},
      {"an unnumbered entry", help, {k(KeyKind::End), ch("7")}, 2},
      {"a number of its own", sessions, {ch("3")}, 2},
      {"the first beginning so", sessions, {ch("3"), ch("3")}, 1},
      {"a whole pid", sessions, {ch("3"), ch("3"), ch("2"), ch("5"), ch("3")}, 1},
      {"another key ends a number", sessions, {ch("3"), ch("3"), k(KeyKind::Down), ch("3")}, 2},
      {"a letter ends a number too", sessions, {ch("3"), ch("x"), ch("3")}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::SelectField field("Seç", c.labels);
    for (const auto& key : c.keys) EXPECT_EQ(field.onKey(key), FieldStep::Continue);
    EXPECT_EQ(field.selected(), c.selected);
  }

  // Enter confirms the entry the digit moved to; the help line names the numbers there are.
  platform::SelectField field("Seç", menu);
  // The help row shows "1-3" for a menu numbered 1 to 3, but "0-9" for the session list, whose
  // numbers go beyond one digit.
  field.onKey(ch("3"));
  EXPECT_EQ(
      field.frame(View{80, 24, false}, kKeys).lines,
      (std::vector<std::string>{"◆ Seç", "│   1. Kur", "│   2. Yardım", "│ › 3. Çıkış",
                                "└ ↑/↓ move • 1-3 go to number • enter submit • ctrl+c quit"}));
  EXPECT_EQ(field.onKey(k(KeyKind::Enter)), FieldStep::Submit);
  EXPECT_EQ(field.selected(), 2u);
  EXPECT_EQ(platform::SelectField("Seç", sessions).frame(View{80, 24, false}, kKeys).lines.back(),
            "└ ↑/↓ move • 0-9 go to number • enter submit • ctrl+c quit");
}

// Eight braille frames cycle, so n 8 shows the first again. Width 8 cuts the row to seven columns,
// "⣾ Kurul".
TEST(Spinner, FramesAndLine) {
  std::string all;
  for (std::size_t n = 0; n < 9; ++n) all += platform::spinnerLine(n, "Kuruluyor", 80, false) + "|";
  EXPECT_EQ(all,
            "⣾ Kuruluyor|⣽ Kuruluyor|⣻ Kuruluyor|⢿ Kuruluyor|⡿ Kuruluyor|⣟ Kuruluyor|⣯ Kuruluyor|"
            "⣷ Kuruluyor|⣾ Kuruluyor|");
  EXPECT_EQ(platform::spinnerLine(0, "Kuruluyor", 8, false), "⣾ Kurul");
  EXPECT_EQ(platform::kSpinnerIntervalMs, 100);
}

// Only "dumb", an unset value and an empty string mean the cursor cannot move. Any other name
// counts as moving, even one terminfo does not know.
TEST(Terminfo, WhichTerminalsMoveTheCursor) {
  const struct {
    const char* term;
    bool moves;
  } kCases[] = {
      {"dumb", false},  {nullptr, false},
      {"", false},      {"xterm-256color", true},
      {"linux", true},  {"vt100", true},
      {"screen", true}, {"no-such-terminal-type", true},  // unknown to terminfo: drawn as before
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    EXPECT_EQ(platform::termMovesCursor(c.term), c.moves);
  }
}

// Under five seconds the suffix is empty. After that it shows minutes without padding and seconds
// as two digits, so 601 gives "10:01".
TEST(Spinner, ElapsedTimeAfterFiveSeconds) {
  const struct {
    int seconds;
    const char* want;
  } kCases[] = {{0, ""},         {4, ""},           {5, " (0:05)"},    {59, " (0:59)"},
                {60, " (1:00)"}, {601, " (10:01)"}, {5999, " (99:59)"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::elapsedSuffix(std::chrono::seconds(c.seconds)), c.want) << c.seconds;
  }
}

// Rows get a two-space indent and are cut to one column less than the width: 12 gives 11 columns,
// so "界" fits once and the next would need 12. Escapes and controls are removed, and a tab becomes
// a space. A row left with only blanks becomes empty, and color draws it in gray (90).
TEST(Spinner, ProgressRowIsPlainTextCutToTheWidth) {
  const struct {
    std::string line;
    int columns;
    std::string want;
  } kCases[] = {
      {"Setting up npm (9.2.0) ...", 80, "  Setting up npm (9.2.0) ..."},
      {"Setting up npm (9.2.0) ...", 12, "  Setting u"},
      // Escape sequences, tabs and other control characters of the program never reach the
      // terminal.
      {"\x1b[32madded\x1b[0m 1 package\tin 2s\x07", 80, "  added 1 package in 2s"},
      {"\x1b]0;title\x07ok \x1b]8;;http://x\x1b\\link", 80, "  ok link"},
      {"geniş 界界界", 12, "  geniş 界"},
      {"  \x1b[K \r", 80, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::progressRow(c.line, c.columns, false), c.want) << c.line;
  }
  EXPECT_EQ(platform::progressRow("satır", 80, true), "  \x1b[90msatır\x1b[0m");
}
