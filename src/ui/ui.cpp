// Styles, status lines, boxes, prompts and input rules of the program.
#include "ui/ui.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sys/screen_name.h"
#include "sys/text.h"

const platform::Style warnStyle{3};
const platform::Style accentStyle{6};
const platform::Style successStyle{2};
const platform::Style errorStyle{1};
const platform::Style mutedStyle{8};
const platform::Style boldStyle{-1, -1, true};
const platform::Style titleStyle{0, 6};
const platform::Style boxStyle{-1, -1, false, 8, 2};

// A stateless object; matches checks the user name rule by hand, with no regular expression
// engine.
const UsernamePattern usernameRe;

namespace {

// Shared by all prompts and spinners: leave calls gQuitHandler before exit(0); gUnattended makes
// runField end the program; with gSpinners false withSpinner runs its action directly;
// gQuitBySignal and gQuitNotice select the SIGINT route for spinner quits.
void (*gQuitHandler)() = nullptr;
bool (*gSpinnerStop)() = nullptr;
bool gUnattended = false;
bool gSpinners = true;
bool gQuitBySignal = false;
std::string gQuitNotice;

// Each line is out as soon as it is printed: into a file too, where stdio would keep it until
// the program ends and lose it if a signal ends it first. On a terminal stdout is line
// buffered anyway, and the questions and spinners write to the terminal itself.
void print(std::string_view text) {
  // fwrite writes exactly size bytes, so text needs no closing NUL and may hold any byte.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void statusLine(const platform::Style& glyphStyle, std::string_view glyph, std::string_view sep,
                std::string_view message) {
  // The glyph, separator, message and line feed are joined first, so one fwrite and one flush put
  // out the whole line.
  std::string out = render(glyphStyle, glyph);
  out += sep;
  out += message;
  out += '\n';
  print(out);
}

// A handler that returns still ends the program here with status 0; being noreturn also lets
// runField's Quit case need no break.
[[noreturn]] void leave() {
  if (gQuitHandler != nullptr) gQuitHandler();
  std::exit(0);
}

std::string failureMessage(const platform::TerminalError& error) {
  // Io and any value not listed fall through to the final "okunamadı" message.
  switch (error.kind) {
    case platform::TerminalFailure::Open:
      return "Soru gösterilemedi: terminal açılamadı (" + error.detail + ")";
    case platform::TerminalFailure::RawMode:
      return "Soru gösterilemedi: terminal ayarlanamadı (" + error.detail + ")";
    case platform::TerminalFailure::Io:
      break;
  }
  return "Soru gösterilemedi: terminal okunamadı (" + error.detail + ")";
}

template <class Field>
void runField(Field& field) {
  // The check comes before runForm, so in an unattended run the question is never drawn; the error
  // line is printed and the exit status is 1.
  if (gUnattended) {
    logError("Soru sorulamadı: bu komut soru sormadan çalışır");
    std::fflush(stdout);
    std::exit(1);
  }
  const platform::FormOutcome outcome = platform::runForm(field, appKeyMap());
  switch (outcome.status) {
    case platform::FormOutcome::Status::Answered:
      return;
    case platform::FormOutcome::Status::Quit:
      leave();
    case platform::FormOutcome::Status::Failed:
      break;
  }
  // Only a Failed outcome gets here, since Answered returns and Quit never comes back from leave.
  logError(failureMessage(outcome.error));
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

std::string render(const platform::Style& style, std::string_view text) {
  // Escape sequences are added only when colorEnabled says stdout takes colour.
  return platform::styled(style, text, platform::colorEnabled());
}

void intro(std::string_view title) { print(render(titleStyle, title) + "\n\n"); }
void outro(std::string_view text) { print("\n" + render(successStyle, text) + "\n"); }
void logStep(std::string_view text) { statusLine(accentStyle, "◇", " ", render(boldStyle, text)); }
void logInfo(std::string_view text) { statusLine(accentStyle, "●", " ", text); }
void logWarn(std::string_view text) { statusLine(warnStyle, "▲", " ", text); }
void logError(std::string_view text) { statusLine(errorStyle, "✖", " ", text); }
void logCommandError(std::string_view output) {
  // A program can write without end; the operator needs its last words.
  constexpr std::size_t kShownLines = 30;
  // For 100 lines of output, dropped is 70: the muted line "… (ilk 70 satır gösterilmiyor)" comes
  // first, then the last 30 lines, all in one logError call, so only the first line carries the ✖.
  // With 30 lines or fewer the output is passed on as it is.
  const platform::LastLines shown = platform::lastLines(output, kShownLines);
  if (shown.dropped == 0) return logError(output);
  logError(render(mutedStyle, "… (ilk " + std::to_string(shown.dropped) + " satır gösterilmiyor)") +
           "\n" + std::string(shown.text));
}
void logSuccess(std::string_view text) { statusLine(successStyle, "✔", " ", text); }
void logMessage(std::string_view text) { statusLine(mutedStyle, "│", " ", text); }
void checkLine(std::string_view message) { statusLine(successStyle, "✓", "", message); }
void crossLine(std::string_view message) { statusLine(errorStyle, "✗", "", message); }
void noticeLine(std::string_view message) { statusLine(warnStyle, "!", "", message); }

std::vector<std::string> boxLines(std::string_view title, const std::vector<std::string>& lines) {
  std::string content = render(boldStyle, title);
  content += "\n\n";
  // Entries are joined with line feeds and split again by splitLines, so an entry holding a line
  // feed becomes several rows of the box.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) content += '\n';
    content += lines[i];
  }
  return platform::boxRows(boxStyle, platform::splitLines(content), platform::colorEnabled());
}

void note(std::string_view title, const std::vector<std::string>& lines) {
  std::string out;
  // Rows are gathered into one string so that the box goes out in a single print.
  for (const auto& row : boxLines(title, lines)) {
    out += row;
    out += '\n';
  }
  print(out);
}

platform::KeyMap appKeyMap() {
  // Starts from the default map; only quit gets new keys, while submit, move, number and toggle
  // keep their keys and get Turkish help texts.
  platform::KeyMap keys = platform::defaultKeyMap();
  keys.quit = {{platform::KeyKind::CtrlC, platform::KeyKind::Esc}, "esc", "çıkış"};
  keys.submit.helpText = "onayla";
  keys.move.helpText = "gez";
  keys.number.helpText = "numaraya git";
  keys.toggle.helpText = "seç";
  return keys;
}

void setQuitHandler(void (*handler)()) { gQuitHandler = handler; }
void setSpinnerStop(bool (*stop)()) { gSpinnerStop = stop; }
void setUnattended(bool showSpinner) {
  gUnattended = true;
  gSpinners = showSpinner;
}
// Only gUnattended is cleared; gSpinners keeps the value setUnattended gave it.
void allowQuestions() { gUnattended = false; }
void quitSpinnersBySignal(bool on, std::string notice) {
  gQuitBySignal = on;
  gQuitNotice = std::move(notice);
}

std::string askText(std::string_view title, std::string_view placeholder, std::string_view initial,
                    Validator validator) {
  platform::TextField field(std::string(title), std::string(placeholder), initial, false,
                            std::move(validator));
  runField(field);
  // The validator saw the untrimmed entry, so the validators trim for themselves before checking.
  return platform::trim(field.value());
}

std::string askPassword(std::string_view title, Validator validator) {
  platform::TextField field(std::string(title), "", "", true, std::move(validator));
  runField(field);
  return platform::trim(field.value());
}

bool confirm(std::string_view title, bool preset) {
  platform::ConfirmField field(std::string(title), "Evet", "Hayır", preset, "ey", "hn");
  runField(field);
  return field.value();
}

std::string menuSelect(std::string_view title, const std::vector<menuOption>& options) {
  std::vector<std::string> labels;
  labels.reserve(options.size());
  for (const auto& option : options) labels.push_back(option.label);
  platform::SelectField field(std::string(title), std::move(labels));
  runField(field);
  // labels keep the order of options, so the selected index picks the matching value; with no
  // options no index is read and the answer is empty.
  return options.empty() ? std::string() : options[field.selected()].value;
}

void withSpinner(std::string_view title, const std::function<void()>& action) {
  // Adapts the plain action to the sink form by ignoring the sink.
  withSpinner(title, [&action](const platform::ProgressSink&) { action(); });
}

void withSpinner(std::string_view title,
                 const std::function<void(const platform::ProgressSink& sink)>& action) {
  // Here the action runs on the calling thread with a sink that throws its lines away.
  if (!gSpinners) return action([](std::string_view) {});
  if (gQuitBySignal) {
    bool sent = false;
    // interrupt sends SIGINT to this process, records whether kill succeeded, and returns the
    // notice added to the spinner's title.
    const auto interrupt = [&sent] {
      sent = ::kill(::getpid(), SIGINT) == 0;
      return gQuitNotice;
    };
    // A spinner that reads the keys only after its action tells of the key afterwards.
    if (platform::runSpinner(title, action, appKeyMap(), interrupt) && !sent) interrupt();
    return;
  }
  // A quit key ends what the action runs, and takes effect once the action has returned.
  const auto stop = [] {
    // An empty text means the programs ended at once; otherwise the title tells that the exit
    // waits for the package install, and leave runs only after runSpinner returns.
    return gSpinnerStop == nullptr || gSpinnerStop()
               ? std::string()
               : std::string(" — çıkılacak: paket kurulumu bitince");
  };
  if (platform::runSpinner(title, action, appKeyMap(), stop)) leave();
}

bool UsernamePattern::matches(std::string_view text) const {
  // Lengths are counted in bytes; any byte of a non-ASCII character is outside the ranges, so
  // "çağ" fails while "ab_1" passes.
  if (text.size() < 3 || text.size() > 16) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::int64_t> decimalValue(std::string_view entry) {
  return platform::parseInt64(platform::trimView(entry));
}

std::optional<std::string> validatePort(std::string_view entry) {
  // A blank entry gets its own message; "0", "70000" and "8o" all get the range message.
  if (platform::trimView(entry).empty()) return "Port boş olamaz.";
  const auto port = decimalValue(entry);
  if (!port || *port < 1 || *port > 65535) return "Port 1-65535 arası bir tam sayı olmalı.";
  return std::nullopt;
}

std::optional<std::string> validateCount(std::string_view entry) {
  const auto count = decimalValue(entry);
  // Only whole numbers from 1 to 10 pass.
  if (!count || *count < 1 || *count > 10) return "1-10 arası bir sayı girin.";
  return std::nullopt;
}

std::optional<std::string> validateUsername(std::string_view entry) {
  const std::string_view name = platform::trimView(entry);
  if (name.empty()) return "Kullanıcı adı boş olamaz.";
  // The trimmed name is matched, so spaces at either end are accepted, as askText trims them away.
  if (!usernameRe.matches(name))
    return "Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi).";
  return std::nullopt;
}

std::optional<std::string> validateSessionName(std::string_view entry) {
  const std::string_view name = platform::trimView(entry);
  if (name.empty()) return "Screen adı boş olamaz";
  if (!isValidSessionName(name)) return "Screen adı nokta, bölü, iki nokta ya da boşluk içeremez";
  return std::nullopt;
}

namespace {

// A question's line on the terminal takes printable characters only; a text that comes from an
// option or a file keeps to the same rule.
std::optional<std::string> lineRule(std::string_view name, std::string_view entry) {
  // Runs on the untrimmed entry, so a tab at either end is also rejected.
  if (platform::hasControlCharacter(entry)) {
    return std::string(name) + " kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validateInstallDir(std::string_view entry) {
  // Builds a fresh required validator for each call and applies it at once.
  return required("Dizin")(entry);
}

Validator required(std::string name) {
  return [name = std::move(name)](std::string_view entry) -> std::optional<std::string> {
    // The blank test comes first, so an entry of only tabs reports blankness, not control
    // characters.
    if (platform::trimView(entry).empty()) return name + " boş olamaz.";
    return lineRule(name, entry);
  };
}

Validator oneLine(std::string name) {
  // Unlike required, a blank entry passes here.
  return [name = std::move(name)](std::string_view entry) { return lineRule(name, entry); };
}

Validator minLength(std::string name, std::int64_t n) {
  return [name = std::move(name), n](std::string_view entry) -> std::optional<std::string> {
    // Code points of the trimmed entry are counted, not bytes: "çağ" is 5 bytes but counts as 3,
    // and a zero or negative n lets every entry pass.
    const auto count =
        static_cast<std::int64_t>(platform::codePointCount(platform::trimView(entry)));
    if (count < n) return name + " en az " + std::to_string(n) + " karakter olmalı.";
    return std::nullopt;
  };
}
