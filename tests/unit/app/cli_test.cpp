// Reading the command line: commands, options in both spellings, and what is refused.
#include "app/cli.h"

#include <gtest/gtest.h>

namespace {

/// The parse of args as one comparable line: the command, the options that differ from the
/// defaults, or the error.
std::string summary(const std::vector<std::string>& args) {
  // A failed parse shows only its message, marked with error: so it can never be mistaken for a
  // command name.
  const ParsedArgs p = parseArgs(args);
  if (!p.error.empty()) return "error: " + p.error;
  // The table is indexed by the command's enum value, so it has to list the commands in the order
  // of their enumerators.
  const char* const kNames[] = {"menu",   "help",    "version", "status",  "start",
                                "stop",   "restart", "logs",    "install", "accounts",
                                "server", "update",  "watch",   "ping"};
  const CommandLine& l = p.line;
  std::string out = kNames[static_cast<int>(l.command)];
  // Each field below is printed only when it differs from its default: no dir, session tavlon, 40
  // log lines and a stall time of 10 minutes.
  if (!l.dir.empty()) out += " dir=" + l.dir;
  if (l.session != "tavlon") out += " session=" + l.session;
  if (l.json) out += " json";
  if (l.lines != 40) out += " lines=" + std::to_string(l.lines);
  if (!l.answers.empty()) out += " answers=" + l.answers;
  for (const auto& o : l.operands) out += " [" + o + "]";
  // An engaged but empty optional still prints name=, which tells an option given as --home= apart
  // from one never given.
  const auto show = [&](const char* name, const std::optional<std::string>& v) {
    if (v) out += std::string(" ") + name + "=" + *v;
  };
  // The comma operator runs these calls in order, so the output lists username, mode, home, ip,
  // port and version in that order, whatever order the arguments had.
  show("username", l.username), show("mode", l.mode), show("home", l.home);
  show("ip", l.ip), show("port", l.port), show("version", l.version);
  if (l.passwordStdin) out += " password-stdin";
  if (l.restart) out += " restart";
  if (l.check) out += " check";
  if (l.follow) out += " follow";
  if (!l.onEvent.empty()) out += " on-event=" + l.onEvent;
  if (l.stallMinutes != 10) out += " stall=" + std::to_string(l.stallMinutes);
  return out;
}

}  // namespace

// Help wins over any command. Both --opt value and --opt=value work, split at the first = only,
// and -n also takes its value attached. The session is trimmed but mode is kept as given. The last
// repeat of an option wins, and a value may begin with a dash.
TEST(ParseArgs, CommandsAndOptions) {
  struct {
    std::vector<std::string> args;
    std::string want;
  } kCases[] = {
      {{}, "menu"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"status", "--help"}, "help"},
      {{"install", "-h"}, "help"},
      {{"--version"}, "version"},
      {{"status"}, "status"},
      {{"status", "--dir", "/srv/bot", "--session", "bot2", "--json"},
       "status dir=/srv/bot session=bot2 json"},
      {{"status", "--dir=/srv/bot", "--session=bot2"}, "status dir=/srv/bot session=bot2"},
      {{"status", "--dir=a=b"}, "status dir=a=b"},
      {{"status", "--session", "  bot2 "}, "status session=bot2"},
      {{"status", "--session", "a", "--session", "b"}, "status session=b"},
      {{"start", "--dir", "-x"}, "start dir=-x"},  // a value may start with a dash
      {{"start"}, "start"},
      {{"stop", "--session", "ş"}, "stop session=ş"},
      {{"restart", "--dir", "d"}, "restart dir=d"},
      {{"logs"}, "logs"},
      {{"logs", "-n", "5"}, "logs lines=5"},
      {{"logs", "-n5", "--session=x"}, "logs session=x lines=5"},
      {{"logs", "-n", "100000", "-f"}, "logs lines=100000 follow"},
      {{"logs", "--follow"}, "logs follow"},
      {{"watch"}, "watch"},
      {{"watch", "--dir", "d", "--session", "s", "--on-event", "/bin/olay", "--stall-minutes", "0"},
       "watch dir=d session=s on-event=/bin/olay stall=0"},
      {{"watch", "--stall-minutes=1440"}, "watch stall=1440"},
      {{"install", "--answers", "a.yml"}, "install answers=a.yml"},
      {{"install", "--answers=a.yml"}, "install answers=a.yml"},
      {{"accounts"}, "accounts"},
      {{"accounts", "set", "abc", "--home=", "--mode", " m ", "--restart"},
       "accounts [set] [abc] mode= m  home= restart"},
      {{"accounts", "add", "--username", "u", "--password-stdin", "--dir", "d"},
       "accounts dir=d [add] username=u password-stdin"},
      {{"server", "--version", "1.20", "--port=1", "--ip", "h"}, "server ip=h port=1 version=1.20"},
      {{"update", "--check", "--dir", "d"}, "update dir=d check"},
      {{"ping"}, "ping"},
      {{"ping", "[::1]:25566", "--dir", "d"}, "ping dir=d [[::1]:25566]"},
  };
  // PrintToString renders the argument vector, so a failure shows which case broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(summary(c.args), c.want);
  }
}

// Messages name the command once one has been read. An option is refused for a command that does
// not take it, even one valid elsewhere, such as --dir for stop. A flag given a value, a missing
// or empty value, and an out-of-range count each get their own wording. -1 after --stall-minutes
// is read as its value, not as an option.
TEST(ParseArgs, RefusalsNameWhatWasNotUnderstood) {
  struct {
    std::vector<std::string> args;
    std::string want;
  } kCases[] = {
      {{"--bogus"}, "tavlon: bilinmeyen seçenek: --bogus"},
      {{"-x"}, "tavlon: bilinmeyen seçenek: -x"},
      {{"bogus"}, "tavlon: bilinmeyen komut: bogus"},
      {{"STATUS"}, "tavlon: bilinmeyen komut: STATUS"},
      {{"--version", "status"}, "tavlon: beklenmeyen argüman: status"},
      {{"status", "--bogus"}, "tavlon status: bilinmeyen seçenek: --bogus"},
      {{"status", "--bogus=1"}, "tavlon status: bilinmeyen seçenek: --bogus"},
      {{"status", "extra"}, "tavlon status: beklenmeyen argüman: extra"},
      {{"status", "-"}, "tavlon status: beklenmeyen argüman: -"},
      {{"status", "-n", "3"}, "tavlon status: bilinmeyen seçenek: -n"},
      {{"stop", "--dir", "d"}, "tavlon stop: bilinmeyen seçenek: --dir"},
      {{"start", "--json"}, "tavlon start: bilinmeyen seçenek: --json"},
      {{"status", "--json=yes"}, "tavlon status: --json bir değer almaz"},
      {{"status", "--dir"}, "tavlon status: --dir bir değer ister"},
      {{"status", "--dir="}, "tavlon status: --dir boş olamaz"},
      {{"start", "--dir",
        "/srv/a\x15"
        "b"},
       "tavlon start: --dir: Dizin kontrol karakteri (sekme, satır sonu, ESC gibi) içeremez."},
      {{"status", "--session", " "}, "tavlon status: --session boş olamaz"},
      {{"logs", "-n"}, "tavlon logs: -n bir değer ister"},
      {{"logs", "-n", "0"}, "tavlon logs: -n için 1-100000 arası bir sayı girin: 0"},
      {{"logs", "-n", "100001"}, "tavlon logs: -n için 1-100000 arası bir sayı girin: 100001"},
      {{"logs", "-nx"}, "tavlon logs: -n için 1-100000 arası bir sayı girin: x"},
      {{"logs", "-f=1"}, "tavlon logs: -f bir değer almaz"},
      {{"watch", "--stall-minutes", "-1"},
       "tavlon watch: --stall-minutes için 0-1440 arası bir sayı girin: -1"},
      {{"watch", "--stall-minutes", "on"},
       "tavlon watch: --stall-minutes için 0-1440 arası bir sayı girin: on"},
      {{"watch", "--on-event"}, "tavlon watch: --on-event bir değer ister"},
      {{"watch", "-f"}, "tavlon watch: bilinmeyen seçenek: -f"},
      {{"install"}, "tavlon install: --answers DOSYA gerekli"},
      {{"install", "--answers"}, "tavlon install: --answers bir değer ister"},
      {{"install", "--dir", "d"}, "tavlon install: bilinmeyen seçenek: --dir"},
      {{"update", "now"}, "tavlon update: beklenmeyen argüman: now"},
      {{"update", "--check=1"}, "tavlon update: --check bir değer almaz"},
      {{"server", "--username", "u"}, "tavlon server: bilinmeyen seçenek: --username"},
      {{"ping", "a", "b"}, "tavlon ping: beklenmeyen argüman: b"},
      {{"ping", "--json"}, "tavlon ping: bilinmeyen seçenek: --json"},
  };
  // Every case here must fail, so the expected text gets the same error: prefix that summary adds.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(summary(c.args), "error: " + c.want);
  }
}

// Each word is looked for as a substring anywhere in the usage text, and the text must end with a
// newline.
TEST(UsageText, ListsEveryCommandAndOption) {
  const std::string text = usageText();
  for (const char* word : {"status",
                           "start",
                           "stop",
                           "restart",
                           "logs",
                           "install",
                           "--dir",
                           "--session",
                           "--json",
                           "-n",
                           "--answers",
                           "--help",
                           "--version",
                           "accounts",
                           "server",
                           "update",
                           "--check",
                           "--restart",
                           "--password-stdin",
                           "watch",
                           "--on-event",
                           "--stall-minutes",
                           "--follow",
                           "ping"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(text.back(), '\n');
}
