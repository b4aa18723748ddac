// The command line: which command runs with which options, and the usage text.
#include "app/cli.h"

#include <optional>

#include "bot/start.h"
#include "install/steps.h"
#include "sys/text.h"

namespace {

/// The options a command takes, as bits.
enum Option : unsigned { kDir = 1, kSession = 2, kJson = 4, kLines = 8, kAnswers = 16 };

struct CommandRow {
  std::string_view name;
  Command command;
  unsigned options;
};

constexpr CommandRow kCommands[] = {
    {"status", Command::Status, kDir | kSession | kJson},
    {"start", Command::Start, kDir | kSession},
    {"stop", Command::Stop, kSession},
    {"restart", Command::Restart, kDir | kSession},
    {"logs", Command::Logs, kLines | kSession},
    {"install", Command::Install, kAnswers},
};

struct OptionRow {
  std::string_view name;
  Option option;
  bool takesValue;
};

constexpr OptionRow kOptions[] = {
    {"--dir", kDir, true},
    {"--session", kSession, true},
    {"--json", kJson, false},
    {"--answers", kAnswers, true},
};

constexpr std::int64_t kMaxLines = 10000;

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  CommandLine& line = parsed.line;
  line.session = kDefaultSessionName;
  if (args.empty()) return parsed;

  const std::string& first = args[0];
  if (isHelp(first)) {
    line.command = Command::Help;
    return parsed;
  }
  if (first == "--version") {
    line.command = Command::Version;
    if (args.size() > 1) parsed.error = "tavlon: beklenmeyen argüman: " + args[1];
    return parsed;
  }
  const CommandRow* row = nullptr;
  for (const auto& r : kCommands) {
    if (r.name == first) row = &r;
  }
  if (row == nullptr) {
    parsed.error = (!first.empty() && first[0] == '-' ? "tavlon: bilinmeyen seçenek: "
                                                      : "tavlon: bilinmeyen komut: ") +
                   first;
    return parsed;
  }
  line.command = row->command;
  const std::string prefix = "tavlon " + std::string(row->name) + ": ";
  const auto failWith = [&](std::string message) {
    parsed.error = prefix + message;
    return parsed;
  };

  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (isHelp(arg)) {
      line.command = Command::Help;
      return parsed;
    }
    if ((row->options & kLines) != 0 && arg.rfind("-n", 0) == 0 && arg.rfind("--", 0) != 0) {
      std::string value;
      if (arg.size() > 2) {
        value = arg.substr(2);
      } else if (k + 1 < args.size()) {
        value = args[++k];
      } else {
        return failWith("-n bir değer ister");
      }
      const auto n = platform::parseInt64(value);
      if (!n || *n < 1 || *n > kMaxLines) {
        return failWith("-n için 1-" + std::to_string(kMaxLines) +
                        " arası bir sayı girin: " + value);
      }
      line.lines = *n;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') return failWith("beklenmeyen argüman: " + arg);

    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionRow* opt = nullptr;
    for (const auto& o : kOptions) {
      if (o.name == name && (row->options & o.option) != 0) opt = &o;
    }
    if (opt == nullptr) return failWith("bilinmeyen seçenek: " + name);
    if (!opt->takesValue) {
      if (eq != std::string::npos) return failWith(name + " bir değer almaz");
      line.json = true;
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (k + 1 < args.size()) {
      value = args[++k];
    } else {
      return failWith(name + " bir değer ister");
    }
    if (platform::trimView(value).empty()) return failWith(name + " boş olamaz");
    switch (opt->option) {
      // Trimmed as the wizard trims its answers.
      case kDir:
        line.dir = platform::trim(value);
        break;
      case kSession:
        line.session = platform::trim(value);
        break;
      case kAnswers:
        line.answers = value;
        break;
      default:
        break;
    }
  }
  if (line.command == Command::Install && line.answers.empty()) {
    return failWith("--answers DOSYA gerekli");
  }
  return parsed;
}

std::string usageText() {
  return "Kullanım: tavlon [KOMUT] [SEÇENEKLER]\n"
         "\n"
         "Komutsuz çalıştırıldığında ana menüyü açar. Komutlar soru sormaz:\n"
         "\n"
         "  status [--dir DİZİN] [--session AD] [--json]\n"
         "                      Bot çalışıyor mu: oturumlar, botun süreci, kurulum dizini.\n"
         "                      Çıkış durumu: 0 çalışıyor, 3 çalışmıyor, 1 anlaşılamadı.\n"
         "  start [--dir DİZİN] [--session AD]\n"
         "                      Botu screen oturumunda başlatır; zaten çalışıyorsa dokunmaz.\n"
         "  stop [--session AD]  Bu adı taşıyan bütün screen oturumlarını kapatır.\n"
         "  restart [--dir DİZİN] [--session AD]\n"
         "                      Önce stop, sonra start.\n"
         "  logs [-n SAYI] [--session AD]\n"
         "                      Oturum penceresinin son SAYI satırı (varsayılan 40).\n"
         "  install --answers DOSYA\n"
         "                      Kurulum sihirbazı, yanıtlar YAML dosyasından (chmod 600).\n"
         "\n"
         "Seçenekler:\n"
         "  --dir DİZİN          Kurulum dizini (varsayılan: ~/tavlon)\n"
         "  --session AD         Screen oturumunun adı (varsayılan: tavlon)\n"
         "  --json               status bilgilerini tek bir JSON nesnesi olarak yazar\n"
         "  -n SAYI              logs için satır sayısı (1-10000)\n"
         "  --answers DOSYA      install için yanıt dosyası\n"
         "  -h, --help           Bu yardımı gösterir\n"
         "  --version            Sürümü gösterir\n"
         "\n"
         "Seçenekler --seçenek=değer biçiminde de yazılabilir.\n";
}
