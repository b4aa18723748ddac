// The install steps: dependency check, workspace, data collection and starting the bot. Each
// step prints its own result lines through ui and returns whether it succeeded.
#include "steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "diagnose.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/style.h"
#include "platform/text.h"
#include "platform/tree.h"
#include "proctree.h"
#include "screen.h"
#include "settings.h"
#include "spawn.h"
#include "ui.h"

using namespace std::chrono_literals;

const std::vector<requiredTool> requiredTools = {
    {"git", "git"}, {"screen", "screen"}, {"node", "nodejs"}, {"npm", "npm"}};

namespace {

constexpr std::chrono::seconds kInstallLimit{900};
constexpr std::chrono::seconds kUpdateLimit{300};
constexpr std::chrono::seconds kCloneLimit{300};
constexpr std::chrono::seconds kNpmLimit{600};
constexpr std::chrono::seconds kScreenLimit{15};
// How long the bot must keep running after its start line before it counts as started.
constexpr std::chrono::seconds kSettlePeriod{5};
// Lines of the session's window shown when it did not.
constexpr std::size_t kTailLines = 15;
constexpr std::chrono::seconds kGitConfigLimit{15};
// bilgiler.yml is carried over whole; one larger than this is not ours to hold in memory.
constexpr std::size_t kMaxKeptBytes = 4 << 20;

std::string currentDir() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// One warning line per package that wants a newer node than the one npm found, at most three.
void warnOldNode(const std::vector<engineReport>& reports) {
  constexpr std::size_t kShown = 3;
  for (std::size_t i = 0; i < reports.size() && i < kShown; ++i) {
    const auto& r = reports[i];
    logWarn("Node.js " + r.current + " bu bot için eski olabilir: " + r.package + " Node.js " +
            r.required + " istiyor");
  }
  if (reports.size() > kShown)
    logWarn("ve " + std::to_string(reports.size() - kShown) + " paket daha");
}

std::string topLevelRefusal(const std::string& where) {
  return "Üst düzey dizin (" + where +
         ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " +
         platform::joinPath(where, "tavlon") + ".";
}

// True when the directory at a is the one b names (b's links followed).
bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The protected folders again, reached through links or bind mounts: the root, HOME and the
// folders above it, and any folder right below the root.
std::optional<std::string> physicalRefusal(const std::string& path, const std::string& home) {
  std::string above = platform::cleanPath(home);
  for (;;) {
    if (sameDirectory(path, above)) return removalRefusal(above, home, "/");
    if (above == "/") break;
    above = platform::joinPath(above, "..");
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && sameDirectory(path + "/..", "/")) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string name = real != nullptr ? real : path;
    std::free(real);
    return topLevelRefusal(name);
  }
  return std::nullopt;
}

bool isEmptyDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec;
}

// A git work tree whose origin is the bot's repository: an earlier install of this bot. Read
// from the file alone, so nothing that the folder holds gets to run.
bool isOurInstall(const std::string& path) {
  struct stat st;
  const std::string gitDir = path + "/.git";
  if (lstat(gitDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const runResult origin =
      run({"git", "config", "--file", gitDir + "/config", "--get", "remote.origin.url"}, {}, {},
          kGitConfigLimit);
  return origin.ok && platform::trim(origin.stdout) == kRepoURL;
}

// Why nothing may be removed below path (a mount point in it, the current folder in it, a
// part that cannot be looked at), with "hiçbir şey silinmedi"; nullopt when all of it may go.
std::optional<std::string> lookBeforeRemoving(const std::string& path, const std::string& cwd) {
  char* real = realpath(path.c_str(), nullptr);
  const std::string physical = real != nullptr ? real : path;
  std::free(real);
  const platform::FileRead mounts =
      platform::readRegularFile("/proc/self/mountinfo", std::size_t{64} << 20);
  if (mounts.status != platform::FileRead::Status::Ok) {
    return "/proc/self/mountinfo okunamadı (" + mounts.reason + "); hiçbir şey silinmedi.";
  }
  if (const auto below = platform::mountPointsBelow(mounts.content, physical); !below.empty()) {
    return below.front() + " başka bir dosya sisteminin bağlama noktası ve " + path +
           " içinde; hiçbir şey silinmedi.";
  }
  if (const auto fault = platform::findOtherFileSystem(path)) {
    if (fault->otherFileSystem) {
      return fault->path + " başka bir dosya sisteminde ve " + path +
             " içinde; hiçbir şey silinmedi.";
    }
    return fault->path + ": " + fault->reason + "; hiçbir şey silinmedi.";
  }
  const std::string here = platform::cleanPath(cwd);
  if (!cwd.empty() && here.size() > physical.size() &&
      here.compare(0, physical.size() + 1, physical + "/") == 0) {
    return "Çalışma dizini (" + here + ") " + path +
           " içinde; onu silmemek için başka bir dizinden çalıştırın. Hiçbir şey silinmedi.";
  }
  return std::nullopt;
}

// What is kept of the configuration in a folder about to be cleared: its bilgiler.yml, or the
// copy an earlier clearing kept; empty when there is neither.
struct KeptConfig {
  std::optional<std::string> content;
  std::optional<std::string> refusal;  // it is there but cannot be read: clear nothing
};

KeptConfig keepConfig(const std::string& path) {
  KeptConfig kept;
  for (const char* name : {"bilgiler.yml", "bilgiler.yml.bak"}) {
    const std::string file = platform::joinPath(path, name);
    platform::FileRead read = platform::readRegularFile(file, kMaxKeptBytes, false);
    switch (read.status) {
      case platform::FileRead::Status::Ok:
        kept.content = std::move(read.content);
        return kept;
      case platform::FileRead::Status::TooLarge:
        kept.refusal = file + " saklanamadı: 4 MiB sınırından büyük; hiçbir şey silinmedi.";
        return kept;
      case platform::FileRead::Status::NotRegular:
        continue;  // a folder or a link of that name holds no accounts of ours
      case platform::FileRead::Status::Failed:
        if (read.error == ENOENT || read.error == ELOOP) continue;  // none, or a link
        kept.refusal = file + " saklanamadı: " + read.reason + "; hiçbir şey silinmedi.";
        return kept;
    }
  }
  return kept;
}

void refuseClearing(std::string_view reason) {
  crossLine(" Dizin temizlenemedi");
  logError(reason);
}

}  // namespace

std::string installDirFor(std::string_view home) {
  return platform::joinPath(home.empty() ? std::string_view("/root") : home, "tavlon");
}

const std::string& defaultDir() {
  static const std::string dir = [] {
    const char* home = std::getenv("HOME");
    return installDirFor(home ? home : "");
  }();
  return dir;
}

std::optional<std::string> removalRefusal(std::string_view path, std::string_view home,
                                          std::string_view cwd) {
  // A relative path is judged where it points from the current directory.
  const std::string where = platform::cleanPath(
      !path.empty() && path[0] == '/' ? std::string(path) : platform::joinPath(cwd, path));
  const std::string homeDir = home.empty() ? std::string() : platform::cleanPath(home);
  if (where == "/") {
    return "Kök dizin (/) hiçbir zaman silinmez; kurulum için boş ya da yeni bir dizin seçin.";
  }
  if (!homeDir.empty() && where == homeDir) {
    return "Ev dizini (" + std::string(home) +
           ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " +
           installDirFor(home) + ".";
  }
  if (!homeDir.empty() && homeDir.compare(0, where.size() + 1, where + "/") == 0) {
    return "Ev dizinini (" + homeDir + ") içeren " + where +
           " hiçbir zaman silinmez; kurulum için ev dizininde bir alt dizin seçin, örneğin " +
           installDirFor(home) + ".";
  }
  if (where.find('/', 1) == std::string::npos) return topLevelRefusal(where);
  return std::nullopt;
}

namespace {

// How system packages get installed: through non-interactive sudo, or, for root on a system
// without sudo, by apt-get itself.
struct packageAccess {
  bool direct = false;       // root without sudo
  bool sudoMissing = false;  // neither root nor sudo: nothing can install
};

packageAccess findPackageAccess() {
  const bool root = geteuid() == 0;
  const bool sudo = commandExists("sudo");
  return {root && !sudo, !root && !sudo};
}

runResult runApt(const packageAccess& access, std::initializer_list<std::string> aptArgs,
                 std::chrono::seconds limit, const runOptions& options) {
  std::vector<std::string> args;
  if (!access.direct) args = {"sudo", "-n"};
  args.push_back("apt-get");
  args.insert(args.end(), aptArgs);
  // No question may wait for an answer: debconf, a changed configuration file (the old one is
  // kept) and needrestart all take their defaults.
  return run(args, {}, {{"DEBIAN_FRONTEND", "noninteractive"}, {"NEEDRESTART_MODE", "a"}}, limit,
             options);
}

// dpkg must never be cut short: its time limit ends sudo or apt-get alone, and a quit key
// waits for the install to end.
runResult installPackage(const packageAccess& access, const std::string& pkg,
                         const platform::ProgressSink& sink) {
  return runApt(access,
                {"-o", "DPkg::Lock::Timeout=300", "-o", "Dpkg::Options::=--force-confdef", "-o",
                 "Dpkg::Options::=--force-confold", "install", "-y", pkg},
                kInstallLimit, {sink, /*interruptible=*/false});
}

// Everything apt printed: the details of a conflict, for one, stand only in its stdout.
std::string aptOutput(const runResult& result) { return result.stderr + "\n" + result.stdout; }

// The error line of a failed apt run and the warnings that name its cause; more is output of
// an earlier run that may tell the cause when this one's does not.
void reportAptFailure(const runResult& result, const packageAccess& access,
                      std::string_view more = {}) {
  const std::string shown = platform::trim(firstNonEmpty({result.stderr, result.stdout}));
  logCommandError(shown);
  if (hasMark(aptLockClass.marks, shown)) logWarn(aptLockClass.warning);
  if (access.sudoMissing) {
    logWarn(kSudoMissingWarning);
  } else if (auto warning =
                 firstWarning(aptClasses, aptOutput(result) + "\n" + std::string(more))) {
    logWarn(*warning);
  }
}

}  // namespace

bool precheck() {
  std::vector<requiredTool> missing;
  withSpinner("Bağımlılıklar kontrol ediliyor...", [&] {
    for (const auto& row : requiredTools) {
      if (!commandExists(row.tool)) missing.push_back(row);
    }
  });
  if (missing.empty()) {
    checkLine(" Bağımlılıklar hazır");
    return true;
  }
  std::string names;
  for (const auto& row : missing) {
    if (!names.empty()) names += ", ";
    names += row.tool;
  }
  noticeLine(" Eksik bağımlılık tespit edildi: " + names + " — yükleme başlatılıyor");

  const packageAccess access = findPackageAccess();
  bool listsUpdated = false;  // once per check, whatever its outcome
  bool allOk = true;
  for (const auto& row : missing) {
    const std::string tool(row.tool), pkg(row.pkg);
    runResult result;
    withSpinner(tool + " yükleniyor...", [&](const platform::ProgressSink& sink) {
      result = installPackage(access, pkg, sink);
    });
    std::string updateOutput;
    if (!result.ok && !listsUpdated && hasMark(staleListMarks, aptOutput(result))) {
      // Empty or old package lists: fetch them and try once more.
      listsUpdated = true;
      runResult update;
      withSpinner("Paket listesi güncelleniyor...", [&](const platform::ProgressSink& sink) {
        update = runApt(access, {"update"}, kUpdateLimit, {sink});
      });
      if (update.ok) {
        checkLine(" Paket listesi güncellendi");
        // A source that could not be reached is only a warning to apt-get update.
        updateOutput = aptOutput(update);
        withSpinner(tool + " yükleniyor...", [&](const platform::ProgressSink& sink) {
          result = installPackage(access, pkg, sink);
        });
      } else {
        crossLine(" Paket listesi güncellenemedi");
        reportAptFailure(update, access);
      }
    }
    if (result.ok) {
      checkLine(" " + tool + " yüklendi");
      continue;
    }
    crossLine(" " + tool + " yüklenemedi");
    reportAptFailure(result, access, updateOutput);
    logWarn(std::string("Lütfen elle yükleyin:  ") + (access.direct ? "" : "sudo ") +
            "apt-get install -y " + pkg);
    allOk = false;
  }
  return allOk;
}

bool cloneRepo(const std::string& dir, ClearPolicy policy) {
  // Everything below works on the absolute path, so "." or ".." is never an argument of its
  // own, and a link at the path is the link even when "/" or "/." follows it.
  const std::string cwd = currentDir();
  const bool relative = dir.empty() || dir[0] != '/';
  if (relative && cwd.empty()) {
    refuseClearing("Çalışma dizini okunamadı; kurulum için tam bir yol girin.");
    return false;
  }
  // Cleaned as the path is judged, and as writeConfigStep joins it.
  const std::string path = platform::cleanPath(relative ? cwd + "/" + dir : dir);

  KeptConfig kept;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    const char* env = std::getenv("HOME");
    // Without HOME, the folder defaultDir stands in with.
    const std::string home = env != nullptr && *env != '\0' ? env : "/root";
    auto refusal = removalRefusal(path, home, cwd);
    if (!refusal) refusal = physicalRefusal(path, home);
    const bool folder = S_ISDIR(st.st_mode);
    const bool ours = !refusal && folder && (isEmptyDirectory(path) || isOurInstall(path));
    if (!refusal && !ours && policy == ClearPolicy::Refuse) {
      refusal = path + " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir " +
                "şey silinmedi.";
    }
    if (!refusal && folder) refusal = lookBeforeRemoving(path, cwd);
    if (!refusal && folder) {
      kept = keepConfig(path);
      refusal = kept.refusal;
    }
    if (refusal) {
      refuseClearing(*refusal);
      return false;
    }
    if (!ours && !confirm(path + " boş değil ve bu botun bir kurulumu değil: içindeki her şey " +
                              "silinecek. Silinsin mi?",
                          false)) {
      refuseClearing("Silme iptal edildi; hiçbir şey silinmedi.");
      return false;
    }
    // A folder is emptied, never removed: a mount point stays mounted, and the current
    // folder stays the current folder.
    std::string failure;
    if (folder) {
      if (auto fault = platform::emptyDirectory(path)) {
        failure =
            fault->otherFileSystem ? fault->path + " başka bir dosya sisteminde" : fault->reason;
      }
    } else if (unlink(path.c_str()) != 0) {
      failure = std::strerror(errno);
    }
    if (!failure.empty()) {
      refuseClearing(failure);
      return false;
    }
    checkLine(" Eski dizin temizlendi");
  }

  runResult result;
  std::optional<std::string> keptError;
  const std::string backup = platform::joinPath(path, "bilgiler.yml.bak");
  withSpinner("Klasör oluşturuluyor, dosyalar hazırlanıyor...",
              [&](const platform::ProgressSink& sink) {
                // "--": a path that starts with "-" is never an option of git.
                result = run({"git", "clone", "--depth", "1", "--", kRepoURL, path}, {}, {},
                             kCloneLimit, {sink});
                // Written at once, so that quitting meanwhile cannot lose it.
                if (kept.content)
                  keptError = platform::replaceFile(path, backup, *kept.content, 0600);
              });
  if (result.ok) {
    checkLine(" Klasör oluşturuldu: " + dir);
  } else {
    crossLine(" Klasör oluşturulamadı (kod " + std::to_string(result.exitCode) + ")");
    logCommandError(firstNonEmpty({platform::trim(result.stderr), "Bilinmeyen hata"}));
    if (auto warning = firstWarning(gitClasses, result.stderr, kRepoURL)) logWarn(*warning);
  }
  if (kept.content && !keptError) checkLine(" Önceki bilgiler.yml saklandı: " + backup);
  if (kept.content && keptError) {
    crossLine(" Önceki bilgiler.yml saklanamadı");
    logError(*keptError);
    return false;
  }
  return result.ok;
}

bool installDependencies(const std::string& dir) {
  runResult result;
  withSpinner(
      "Bağımlılıklar kuruluyor... bu biraz sürebilir", [&](const platform::ProgressSink& sink) {
        result = run({"npm", "install", "--no-audit", "--no-fund"}, dir, {}, kNpmLimit, {sink});
      });
  if (result.ok) {
    checkLine(" Bağımlılıklar kuruldu");
    warnOldNode(unsupportedNodeEngines(result.stderr + "\n" + result.stdout));
    return true;
  }
  crossLine(" Bağımlılık kurulumu başarısız (kod " + std::to_string(result.exitCode) + ")");
  logCommandError(firstNonEmpty(
      {platform::trim(result.stderr), platform::trim(result.stdout), "Bilinmeyen kurulum hatası"}));
  return false;
}

serverDetails collectServer() {
  logStep("Sunucu bilgileri (tüm botlar için ortak)");
  serverDetails server;
  server.address = askText("Server IP / adresi", kDefaultServerHost, kDefaultServerHost,
                           required("Server adresi"));
  server.port = decimalValue(askText("Port", "25565", "25565", validatePort)).value_or(0);
  server.version = askText("Minecraft sürümü", "1.21.8", "1.21.8", required("Sürüm"));
  return server;
}

std::vector<botInfo> collectBots() {
  const std::int64_t count =
      decimalValue(askText("Kaç bot eklenecek? (1-10)", "1", "1", validateCount)).value_or(0);
  std::vector<botInfo> bots;
  for (std::int64_t k = 1; k <= count; ++k) {
    logStep("Bot " + std::to_string(k) + "/" + std::to_string(count) + " bilgileri");
    botInfo bot;
    bot.username = askText("Kullanıcı adı", "OrnekOyuncu", "", validateUsername);
    bot.password = askPassword("Şifre", minLength("Şifre", 3));
    bot.mode = askText("Oyun modu (/sv için)", "vadi", "vadi", required("Oyun modu"));
    logInfo("Home adı: yazdığınız değer \"/home <değer>\" olarak kullanılır, sadece değeri yazın.");
    bot.home = askText("Home adı (opsiyonel — boş bırakabilirsiniz)", "örn. tembiroz", "");
    bots.push_back(bot);
    logSuccess("Bot " + std::to_string(k) + " eklendi: " + bot.username);
  }
  return bots;
}

namespace {

// screen puts some of its reasons ("No screen session found.") on its standard output.
std::string screenReason(const runResult& r) {
  return firstNonEmpty(
      {platform::trim(r.stderr), platform::trim(r.stdout), "Bilinmeyen screen hatası"});
}

// The session of that name in a fresh listing that is none of those in before.
std::optional<screenSession> newSession(std::string_view name,
                                        const std::vector<screenSession>& before) {
  for (auto& s : sessionsNamed(name)) {
    bool old = false;
    for (const auto& b : before) old = old || b.label == s.label;
    if (!old) return std::move(s);
  }
  return std::nullopt;
}

bool labelListed(const std::string& label) {
  for (const auto& s : listSessions()) {
    if (s.label == label) return true;
  }
  return false;
}

}  // namespace

bool startBot(const std::string& dir, const std::string& sessionName) {
  // Leftovers of that name (two of them make every -S by name fail) go first, each by label.
  std::vector<screenSession> left;
  if (!closeSessionsNamed(sessionName)) left = sessionsNamed(sessionName);

  runResult created;
  withSpinner("Screen oturumu oluşturuluyor: " + sessionName,
              [&](const platform::ProgressSink& sink) {
                created = run({"screen", "-dmS", sessionName}, {}, {}, kScreenLimit, {sink});
                if (created.ok) pauseFor(1s);
              });
  if (!created.ok) {
    crossLine(" Screen oturumu oluşturulamadı");
    logCommandError(screenReason(created));
    return false;
  }
  const std::optional<screenSession> session = newSession(sessionName, left);
  if (!session) {
    crossLine(" Screen oturumu doğrulanamadı");
    return false;
  }
  const runResult sent = typeInto(*session, startLine(dir));
  if (!sent.ok) {
    crossLine(" Başlatma komutu gönderilemedi");
    logCommandError(screenReason(sent));
    return false;
  }

  // The session outliving the start line is not enough: the bot must still run after a while.
  bool listed = false;
  botProcess bot;
  withSpinner("Botun çalıştığı doğrulanıyor...", [&] {
    pauseFor(1s);
    listed = labelListed(session->label);
    if (!listed) return;
    pauseFor(kSettlePeriod);
    bot = checkBot(*session);
  });
  if (!listed) {
    crossLine(" Oturum başlatma sırasında kapandı");
    return false;
  }
  if (bot.state == BotState::Stopped) {
    crossLine(" Bot çalışmıyor: başlatma komutu kısa sürede sonlandı");
    note("Oturumun son satırları", sessionTail(*session, kTailLines));
    return false;
  }
  checkLine(" Bot başlatıldı (screen: " + sessionName + ")");
  return true;
}

std::vector<engineReport> unsupportedNodeEngines(std::string_view output) {
  // npm 7 and later print each report as an object, one field a line:
  //   npm WARN EBADENGINE Unsupported engine {
  //   npm WARN EBADENGINE   package: 'mineflayer@4.23.0',
  //   npm WARN EBADENGINE   required: { node: '>=22' },
  //   npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }
  //   npm WARN EBADENGINE }
  const auto quoted = [](std::string_view line, std::string_view key) -> std::string {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return {};
    const auto open = line.find('\'', at + key.size());
    const auto close = open == std::string_view::npos ? open : line.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(line.substr(open + 1, close - open - 1));
  };
  std::vector<engineReport> reports;
  engineReport current;
  bool inside = false;
  for (const auto& raw : platform::splitLines(output)) {
    const std::string_view line = platform::trimView(raw);
    const auto tag = line.find("EBADENGINE");
    if (tag == std::string_view::npos) continue;
    const std::string_view body = platform::trimView(line.substr(tag + 10));
    if (body.rfind("Unsupported engine", 0) == 0) {
      inside = true;
      current = {};
    } else if (inside && body.rfind("package:", 0) == 0) {
      current.package = quoted(body, "package:");
      // name@version; a scoped name starts with its own '@'.
      const auto version = current.package.rfind('@');
      if (version != std::string::npos && version > 0) current.package.resize(version);
    } else if (inside && body.rfind("required:", 0) == 0) {
      current.required = quoted(body, "node:");
    } else if (inside && body.rfind("current:", 0) == 0) {
      current.current = quoted(body, "node:");
      if (!current.current.empty() && current.current[0] == 'v') current.current.erase(0, 1);
    } else if (inside && body == "}") {
      inside = false;
      bool seen = false;
      for (const auto& r : reports) seen = seen || r.package == current.package;
      if (!current.package.empty() && !current.required.empty() && !seen) {
        reports.push_back(current);
      }
    }
  }
  return reports;
}
