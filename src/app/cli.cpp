// The command line: which command runs with which options, and the usage text.
#include "app/cli.h"

#include <optional>

#include "bot/start.h"
#include "install/steps.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

/// The options a command takes, as bits.
enum Option : unsigned {
  // Each group option is its own bit, so a command's allowed set is an OR of them; kOperands marks
  // commands that accept bare words.
  kDir = 1,
  kSession = 2,
  kJson = 4,
  kLines = 8,
  kAnswers = 16,
  kRestart = 32,
  kAccount = 64,  // --username, --mode, --home, --password-stdin
  kServer = 128,  // --ip, --port, --version
  kCheck = 256,
  kOperands = 512,  // words after the command that are not options
  kFollow = 1024,
  kOnEvent = 2048,
  kStall = 4096,
  // Single options of the groups above.
  kUsername,
  kMode,
  kHome,
  kPasswordStdin,
  kIp,
  kPort,
  kGameVersion,
};

// name is matched against the first argument. options is the mask that decides which kOptions rows
// and which bare words the command accepts.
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
    {"logs", Command::Logs, kLines | kSession | kFollow},
    {"install", Command::Install, kAnswers},
    {"accounts", Command::Accounts, kDir | kSession | kRestart | kAccount | kOperands},
    {"server", Command::Server, kDir | kSession | kRestart | kServer},
    {"update", Command::Update, kDir | kSession | kCheck},
    {"watch", Command::Watch, kDir | kSession | kOnEvent | kStall},
    {"ping", Command::Ping, kDir | kOperands},
};

// A row is usable only when group is in the command's mask. option defaults to group and differs
// only for the account and server options, which share a group bit but fill different fields.
struct OptionRow {
  std::string_view name;
  Option group;  // the bit a command's options hold
  bool takesValue;
  Option option = group;
};

constexpr OptionRow kOptions[] = {
    {"--dir", kDir, true},
    {"--session", kSession, true},
    {"--json", kJson, false},
    {"--answers", kAnswers, true},
    {"--restart", kRestart, false},
    {"--check", kCheck, false},
    {"--username", kAccount, true, kUsername},
    {"--mode", kAccount, true, kMode},
    {"--home", kAccount, true, kHome},
    {"--password-stdin", kAccount, false, kPasswordStdin},
    {"--ip", kServer, true, kIp},
    {"--port", kServer, true, kPort},
    {"--version", kServer, true, kGameVersion},
    {"-f", kFollow, false},
    {"--follow", kFollow, false},
    {"--on-event", kOnEvent, true},
    {"--stall-minutes", kStall, true},
};

// Upper bound for -n, also quoted in its error message and in the usage text.
constexpr std::int64_t kMaxLines = 100000;
// One day in minutes; the parser below also accepts 0.
constexpr std::int64_t kMaxStallMinutes = 24 * 60;

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  CommandLine& line = parsed.line;
  // Set before any return, so even the no-argument Menu case carries the default session.
  line.session = kDefaultSessionName;
  if (args.empty()) return parsed;

  const std::string& first = args[0];
  if (isHelp(first)) {
    line.command = Command::Help;
    return parsed;
  }
  // Only as the first word does --version mean the program's version; after server it is the game
  // version option. Extra words set an error, but the command stays Version.
  if (first == "--version") {
    line.command = Command::Version;
    if (args.size() > 1) parsed.error = "tavlon: beklenmeyen argüman: " + args[1];
    return parsed;
  }
  const CommandRow* row = nullptr;
  // No break is needed: names are distinct, so the last match is the only one.
  for (const auto& r : kCommands) {
    if (r.name == first) row = &r;
  }
  if (row == nullptr) {
    // A leading '-' decides whether the message reports an unknown option or an unknown command.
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
    // Help anywhere after the command wins over every word after it. Words before it were already
    // checked and could have failed first.
    if (isHelp(arg)) {
      line.command = Command::Help;
      return parsed;
    }
    // Handled before the generic option path: -n5 and -n 5 both work, while words starting with --
    // go to the table. Example: "logs -n 0" fails the 1 to kMaxLines range, and "-nx" fails to
    // parse.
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
    // A lone "-" or any word not starting with '-' is an operand, kept only by commands with
    // kOperands. For example, "accounts remove ali" yields the operands {remove, ali}.
    if (arg.size() < 2 || arg[0] != '-') {
      if ((row->options & kOperands) == 0) return failWith("beklenmeyen argüman: " + arg);
      line.operands.push_back(arg);
      continue;
    }

    // --opt=value splits at the first '='; npos keeps the whole word as the name.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionRow* opt = nullptr;
    for (const auto& o : kOptions) {
      // An option exists for a command only if its group bit is in the command's mask, so --json
      // given to start is reported as unknown.
      if (o.name == name && (row->options & o.group) != 0) opt = &o;
    }
    if (opt == nullptr) return failWith("bilinmeyen seçenek: " + name);
    if (!opt->takesValue) {
      // A value attached with '=' to a flag is refused rather than ignored.
      if (eq != std::string::npos) return failWith(name + " bir değer almaz");
      switch (opt->option) {
        case kRestart:
          line.restart = true;
          break;
        case kCheck:
          line.check = true;
          break;
        case kPasswordStdin:
          line.passwordStdin = true;
          break;
        case kFollow:
          line.follow = true;
          break;
        // --json is the only remaining flag in kOptions, so it lands in default.
        default:
          line.json = true;
          break;
      }
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (k + 1 < args.size()) {
      // Without '=', the next word is the value whatever it looks like, and it is consumed so the
      // loop skips it.
      value = args[++k];
    } else {
      return failWith(name + " bir değer ister");
    }
    // An empty home is the way to have none.
    if (opt->option == kHome) {
      // Unlike the other values, home is neither trimmed nor refused when blank.
      line.home = value;
      continue;
    }
    // Whitespace-only values are refused for every remaining option.
    if (platform::trimView(value).empty()) return failWith(name + " boş olamaz");
    switch (opt->option) {
      // Trimmed as the wizard trims its answers.
      case kDir:
        // Checked on the untrimmed text, then stored trimmed.
        if (auto why = validateInstallDir(value)) return failWith("--dir: " + *why);
        line.dir = platform::trim(value);
        break;
      case kSession:
        line.session = platform::trim(value);
        break;
      case kAnswers:
        // Stored as given, untrimmed.
        line.answers = value;
        break;
      // Checked by the wizard's rules where the command runs.
      case kUsername:
        line.username = value;
        break;
      case kMode:
        line.mode = value;
        break;
      case kIp:
        line.ip = value;
        break;
      case kPort:
        line.port = value;
        break;
      case kGameVersion:
        line.version = value;
        break;
      case kOnEvent:
        line.onEvent = value;
        break;
      case kStall: {
        // Trimmed before parsing, so " 15 " reads as 15; the accepted range is 0 to 1440.
        const auto n = platform::parseInt64(platform::trimView(value));
        if (!n || *n < 0 || *n > kMaxStallMinutes) {
          return failWith("--stall-minutes için 0-" + std::to_string(kMaxStallMinutes) +
                          " arası bir sayı girin: " + value);
        }
        line.stallMinutes = *n;
        break;
      }
      default:
        break;
    }
  }
  // Checked after the loop because --answers may come anywhere among the arguments; an install
  // with no file fails here.
  if (line.command == Command::Install && line.answers.empty()) {
    return failWith("--answers DOSYA gerekli");
  }
  // ping takes at most one address; the error names the second operand.
  if (line.command == Command::Ping && line.operands.size() > 1) {
    return failWith("beklenmeyen argüman: " + line.operands[1]);
  }
  return parsed;
}

// Kept by hand beside kCommands and kOptions; nothing checks that the two agree.
std::string usageText() {
  return "Kullanım: tavlon [KOMUT] [SEÇENEKLER]\n"
         "\n"
         "Komutsuz çalıştırıldığında ana menüyü açar. Komutlar soru sormaz:\n"
         "\n"
         "  status [--dir DİZİN] [--session AD] [--json]\n"
         "                      Bot çalışıyor mu: oturumlar, botun süreci, kurulum dizini.\n"
         "                      Oyun sunucusunu sorar, sunucuya bağlı hesapları sayar.\n"
         "                      Çıkış durumu: 0 çalışıyor ve bütün hesaplar bağlı,\n"
         "                      4 çalışıyor ama bağlı hesaplar eksik, 3 çalışmıyor,\n"
         "                      1 anlaşılamadı.\n"
         "  start [--dir DİZİN] [--session AD]\n"
         "                      Botu screen oturumunda başlatır; zaten çalışıyorsa dokunmaz.\n"
         "  stop [--session AD]  Bu adı taşıyan bütün screen oturumlarını kapatır.\n"
         "  restart [--dir DİZİN] [--session AD]\n"
         "                      Önce stop, sonra start.\n"
         "  logs [-n SAYI] [-f] [--session AD]\n"
         "                      Botun günlüğünün son SAYI satırı (varsayılan 40); günlük\n"
         "                      yoksa oturum penceresinin. -f: yeni satırları izler.\n"
         "  watch [--dir DİZİN] [--session AD] [--on-event PROGRAM] [--stall-minutes N]\n"
         "                      Botu başlatır ve başında bekler: çökerse yeniden başlatır,\n"
         "                      oturum kapatılınca biter. Her olayda PROGRAM çalışır.\n"
         "  install --answers DOSYA\n"
         "                      Kurulum sihirbazı, yanıtlar YAML dosyasından (chmod 600).\n"
         "  ping [ADRES[:PORT]] [--dir DİZİN]\n"
         "                      Oyun sunucusunun durumunu sorar (varsayılan: bilgiler.yml'deki\n"
         "                      sunucu). Çıkış durumu: 0 yanıt verdi, 1 vermedi.\n"
         "  accounts [--dir DİZİN]\n"
         "                      bilgiler.yml'deki hesaplar: numara, kullanıcı adı, oyun modu, "
         "home.\n"
         "  accounts add [--username AD --password-stdin [--mode MOD] [--home HOME]]\n"
         "                      Hesap ekler; seçeneksiz terminalde sihirbazın sorularını sorar.\n"
         "  accounts remove AD | passwd AD [--password-stdin] | set AD [--mode MOD] [--home HOME]\n"
         "                      Hesabı siler, şifresini ya da oyun modunu ve home adını "
         "değiştirir.\n"
         "                      En az 1, en çok 10 hesap kalır. Şifre hiçbir zaman argüman olmaz.\n"
         "  server [--ip ADRES] [--port PORT] [--version SÜRÜM]\n"
         "                      Sunucu bilgilerini gösterir ya da verilenleri değiştirir.\n"
         "                      accounts ve server değişiklikten sonra --restart ile botu yeniden\n"
         "                      başlatır; --dir ve --session da alır.\n"
         "  update [--dir DİZİN] [--session AD] [--check]\n"
         "                      Botun dalındaki en yeni commit'i yanına indirir, bilgiler.yml'i "
         "ve\n"
         "                      git'in izlemediği dosyaları taşır, paketleri kurar, klasörleri "
         "tek\n"
         "                      adımda değiştirir ve botu başlatır; çalışmazsa eskisine döner.\n"
         "                      --check yalnız bakar. Çıkış: 0 güncel, 10 yeni sürüm var, 1 hata.\n"
         "\n"
         "Seçenekler:\n"
         "  --dir DİZİN          Kurulum dizini (varsayılan: ~/tavlon)\n"
         "  --session AD         Screen oturumunun adı (varsayılan: tavlon)\n"
         "  --json               status bilgilerini tek bir JSON nesnesi olarak yazar\n"
         "  -n SAYI              logs için satır sayısı (1-100000)\n"
         "  -f, --follow         logs: günlüğe eklenen satırları Ctrl+C'ye dek yazar\n"
         "  --on-event PROGRAM   watch: her olayda kabuksuz çalışan program (30 sn sınır)\n"
         "  --stall-minutes N    watch: hiçbir hesap N dakika bağlı değilse yeniden başlat\n"
         "                      (varsayılan 10, 0 kapalı)\n"
         "  --answers DOSYA      install için yanıt dosyası\n"
         "  --password-stdin     Şifreyi standart girdiden, tek satır olarak okur\n"
         "  --restart            Değişiklikten sonra botu yeniden başlatır ve denetler\n"
         "  --check              update için: yalnız yeni sürüm var mı diye bakar\n"
         "  -h, --help           Bu yardımı gösterir\n"
         "  --version            Sürümü gösterir\n"
         "\n"
         "Seçenekler --seçenek=değer biçiminde de yazılabilir.\n";
}
