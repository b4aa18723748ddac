// The update command: the newest commit of the bot's branch fetched into a folder beside the
// install, what is the operator's carried over, and the two folders exchanged in one step, so
// the running bot is left alone until the new version is ready and comes back if it fails.
#include "app/update.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/commands.h"
#include "bot/runtime.h"
#include "install/steps.h"
#include "sys/copy.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/interrupts.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kGitLocalLimit{60};
constexpr std::chrono::seconds kFetchLimit{300};
constexpr std::size_t kMaxTemplateBytes = 4 << 20;
// Carried over whether or not git ignores them: the accounts and the copy the wizard kept.
constexpr const char* kOwnFiles[] = {"bilgiler.yml", "bilgiler.yml.bak"};

// git never asks for a password here: there is no one to answer it.
const std::map<std::string, std::string> kGitEnv = {{"GIT_TERMINAL_PROMPT", "0"}};

runResult git(const std::string& dir, std::vector<std::string> args,
              std::chrono::seconds limit = kGitLocalLimit, const runOptions& options = {}) {
  args.insert(args.begin(), {"git", "-C", dir});
  return run(args, {}, kGitEnv, limit, options);
}

std::string gitReason(const runResult& r) {
  return firstNonEmpty(
      {platform::trim(r.stderr), platform::trim(r.stdout), "git " + std::to_string(r.exitCode)});
}

// What the install is: its origin, its branch, its commit and the commit origin has now.
struct Versions {
  std::string origin;
  std::string branch;  // "HEAD" when the install is on no branch
  std::string ref;     // what origin is asked for
  std::string current, newest;
};

// The versions, or nullopt after the lines that say why they cannot be told.
std::optional<Versions> findVersions(const std::string& dir) {
  const auto cannot = [](const std::string& why) -> std::optional<Versions> {
    crossLine(" Yeni sürüm denetlenemedi");
    logCommandError(why);
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(platform::joinPath(dir, ".git").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return cannot(dir + " bir git deposu değil; bot bu dizine kurulmamış olabilir.");
  }
  Versions v;
  const runResult origin = git(dir, {"config", "--get", "remote.origin.url"});
  if (!origin.ok || platform::trim(origin.stdout).empty()) {
    return cannot(dir + " deposunun origin adresi yok.");
  }
  v.origin = platform::trim(origin.stdout);
  const runResult branch = git(dir, {"symbolic-ref", "-q", "--short", "HEAD"});
  v.branch = branch.ok ? platform::trim(branch.stdout) : "HEAD";
  v.ref = v.branch == "HEAD" ? "HEAD" : "refs/heads/" + v.branch;
  const runResult head = git(dir, {"rev-parse", "--verify", "-q", "HEAD"});
  if (!head.ok) return cannot(gitReason(head));
  v.current = platform::trim(head.stdout);

  runResult remote;
  withSpinner("Yeni sürüm denetleniyor...", [&](const platform::ProgressSink& sink) {
    remote = git(dir, {"ls-remote", "--", "origin", v.ref}, kFetchLimit, {sink});
  });
  if (!remote.ok) return cannot(gitReason(remote));
  v.newest = remoteCommit(remote.stdout, v.ref);
  if (v.newest.empty()) return cannot("origin'de " + v.ref + " yok: " + v.origin);
  return v;
}

// A fresh empty folder beside dir, on its file system; empty after the lines that say why not.
std::string folderBeside(const std::string& dir) {
  const std::string parent = platform::joinPath(dir, "..");
  const std::string base = fs::path(dir).filename().string();
  std::string pattern = platform::joinPath(parent, "." + base + ".yeni-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    crossLine(" Yeni sürüm için dizin açılamadı: " + parent);
    logError(std::strerror(errno));
    return {};
  }
  struct stat a {
  }, b{};
  if (::stat(pattern.c_str(), &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev != b.st_dev) {
    rmdir(pattern.c_str());
    crossLine(" Yeni sürüm için dizin açılamadı: " + parent);
    logError(dir + " başka bir dosya sisteminde (bir bağlama noktası); klasörler yer " +
             "değiştiremez.");
    return {};
  }
  return pattern;
}

// The newest commit checked out in fresh, a clone of the install whose origin is the install's:
// the install's own commit stays in its history, so the commits between are at hand.
bool fetchInto(const std::string& dir, const std::string& fresh, const Versions& v) {
  runResult r;
  withSpinner("Yeni sürüm indiriliyor...", [&](const platform::ProgressSink& sink) {
    r = run({"git", "clone", "-q", "--no-checkout", "--", dir, fresh}, {}, kGitEnv, kGitLocalLimit,
            {sink});
    if (r.ok) r = git(fresh, {"remote", "set-url", "origin", v.origin});
    if (r.ok) r = git(fresh, {"fetch", "-q", "origin", v.ref}, kFetchLimit, {sink});
    if (r.ok && v.branch != "HEAD") {
      r = git(fresh, {"checkout", "-q", "-B", v.branch, "FETCH_HEAD"});
    } else if (r.ok) {
      r = git(fresh, {"checkout", "-q", "--detach", "FETCH_HEAD"});
    }
  });
  if (r.ok) return true;
  if (stopRequested()) {
    crossLine(" Yeni sürümün indirilmesi kesildi");
    return false;
  }
  crossLine(" Yeni sürüm indirilemedi (kod " + std::to_string(r.exitCode) + ")");
  logCommandError(gitReason(r));
  return false;
}

// Prints the old and the new commit and the subjects between them, when git has them.
void showChanges(const std::string& fresh, const Versions& v, const std::string& newest) {
  checkLine(" Yeni sürüm indirildi: " + shortCommit(v.current) + " → " + shortCommit(newest));
  const std::string range = v.current + ".." + newest;
  if (!git(fresh, {"merge-base", "--is-ancestor", v.current, newest}).ok) return;
  const runResult count = git(fresh, {"rev-list", "--count", range});
  const runResult log = git(fresh, {"log", "-n", "10", "--format=%h %s", range});
  if (!count.ok || !log.ok) return;
  const auto total = platform::parseInt64(platform::trim(count.stdout)).value_or(0);
  for (const auto& line : changeLines(log.stdout, static_cast<std::size_t>(total))) {
    logMessage(line);
  }
}

// A file of the new version; a link there, which upstream may point anywhere, is not read.
std::string readSmall(const std::string& path) {
  platform::FileRead r = platform::readRegularFile(path, kMaxTemplateBytes, false);
  return r.status == platform::FileRead::Status::Ok ? std::move(r.content) : std::string();
}

// Copies what is the operator's from dir to fresh: their own files and every file git neither
// tracks nor ignores. False after the lines that say what could not be copied.
bool carryOver(const std::string& dir, const std::string& fresh) {
  std::vector<std::string> paths;
  for (const char* name : kOwnFiles) {
    struct stat st {};
    if (::lstat(platform::joinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      paths.emplace_back(name);
    }
  }
  const runResult others = git(dir, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!others.ok) {
    crossLine(" Taşınacak dosyalar bulunamadı");
    logCommandError(gitReason(others));
    return false;
  }
  for (auto& path : carriedPaths(nulSeparated(others.stdout))) {
    // A folder git lists whole (a repository of its own) ends in '/'.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  // The new commit may track a link at any of these paths, or on the way to one: what the
  // operator's file goes in place of is removed, never followed out of the install.
  const platform::OwnedFd held(
      ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid()) {
    crossLine(" Taşınamadı: " + fresh);
    logError(std::strerror(errno));
    return false;
  }
  std::vector<std::string> replaced;
  for (const auto& path : paths) {
    // Permission bits come along, so bilgiler.yml stays readable by its owner alone.
    const platform::Placed placed =
        platform::placeCopy(platform::joinPath(dir, path), held.get(), fresh, path);
    replaced.insert(replaced.end(), placed.replaced.begin(), placed.replaced.end());
    if (placed.fault) {
      crossLine(" Taşınamadı: " + path);
      logError(
          placed.fault->path + ": " +
          (placed.fault->otherFileSystem ? "başka bir dosya sisteminde" : placed.fault->reason));
      return false;
    }
  }
  if (!paths.empty()) checkLine(" Taşınan dosyalar: " + nameList(paths, 8));
  if (!replaced.empty()) {
    logWarn("Yeni sürümün izlediği şu yollar sizin dosyalarınızla değiştirildi: " +
            nameList(replaced, 8));
  }
  // The operator's own ignore rules stay with the repository.
  std::error_code ec;
  const fs::path exclude = fs::path(dir) / ".git/info/exclude";
  if (fs::is_regular_file(exclude, ec)) {
    fs::copy_file(exclude, fs::path(fresh) / ".git/info/exclude",
                  fs::copy_options::overwrite_existing, ec);
  }
  // A tracked file changed in place is not carried: the new version brings its own.
  const runResult changed = git(dir, {"diff", "--name-only", "-z", "HEAD", "--"});
  std::vector<std::string> edited;
  for (auto& path : nulSeparated(changed.stdout)) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) edited.push_back(path);
  }
  if (changed.ok && !edited.empty()) {
    logWarn(
        "Yerel olarak değiştirilmiş dosyalar yeni sürümdeki halleriyle değişecek (eski "
        "halleri silinir): " +
        nameList(edited, 8));
  }
  return true;
}

void removeFolder(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) logWarn(path + " silinemedi: " + ec.message());
}

// Which version runs once the bot was stopped for the exchange and started again.
enum class Running { New, Old, None };

// How replace ended: its exit status, and from the stop on which version runs.
struct Replaced {
  int status = 1;  // 2: the old version could not be put back, fresh holds it
  std::optional<Running> running;
  std::string newest;  // the commit fetched
};

// Installs the new version and puts it in place of the old. Until the stop, an interrupt ends
// it (the bot left as it was); from the stop until a bot runs again, interrupts are held.
Replaced replace(const CommandLine& line, const std::string& dir, const std::string& fresh,
                 const Versions& v, platform::Interrupts& interrupts) {
  const auto interrupted = [&] { return interrupts.received() != 0; };
  if (!fetchInto(dir, fresh, v) || interrupted()) return {};
  const runResult head = git(fresh, {"rev-parse", "HEAD"});
  const std::string newest = head.ok ? platform::trim(head.stdout) : v.newest;
  showChanges(fresh, v, newest);

  // The template as the new version ships it, read before bilgiler.yml comes over.
  std::string templateText = readSmall(platform::joinPath(fresh, "bilgiler.example.yml"));
  if (templateText.empty()) templateText = readSmall(platform::joinPath(fresh, "bilgiler.yml"));
  if (interrupted() || !carryOver(dir, fresh) || interrupted()) return {};
  // The bot keeps its Node.js: npm ci and every start of the new version run under it too.
  if (const auto node = readBotRuntime(dir)) {
    if (auto why = writeBotRuntime(fresh, *node))
      logWarn("Botun Node.js seçimi taşınamadı: " + *why);
  }
  const auto added =
      newTemplateKeys(templateText, readSmall(platform::joinPath(fresh, "bilgiler.yml")));
  if (!added.empty()) {
    std::string keys;
    for (const auto& k : added) keys += (keys.empty() ? "" : ", ") + k;
    logInfo("Şablonda yeni ayarlar var: " + keys);
  }

  std::error_code ec;
  const bool lockfile = fs::exists(platform::joinPath(fresh, "package-lock.json"), ec) ||
                        fs::exists(platform::joinPath(fresh, "npm-shrinkwrap.json"), ec);
  if (!installDependencies(fresh, lockfile)) return {};

  // mkdtemp made the folder private; in place it has the install's own mode.
  struct stat old {};
  if (::stat(dir.c_str(), &old) != 0 || ::chmod(fresh.c_str(), old.st_mode & 07777) != 0) {
    logWarn("Kurulum dizininin izinleri yeni sürüme taşınamadı: " +
            std::string(std::strerror(errno)));
  }
  // The last moment to stop with the bot untouched; from here on no interrupt leaves it down.
  if (!interrupts.hold()) return {};
  quitSpinnersBySignal(true, " — çıkılacak: bot yeniden çalışınca");
  if (stopBotSessions(line) != 0) {
    logError("Bot durdurulamadı; güncelleme yapılmadı.");
    return {1, Running::Old, newest};
  }
  if (auto why = platform::exchangePaths(dir, fresh)) {
    crossLine(" Yeni sürüm yerine konamadı");
    logError(*why);
    // The bot was stopped for the exchange: the old version runs again.
    return {1, startBotAnew(line) == 0 ? Running::Old : Running::None, newest};
  }
  checkLine(" Yeni sürüm yerine kondu: " + dir);
  if (startBotAnew(line) == 0) {
    logSuccess("Bot güncellendi: " + shortCommit(v.current) + " → " + shortCommit(newest));
    return {0, Running::New, newest};
  }
  logWarn("Yeni sürüm çalışmadı; eski sürüme dönülüyor.");
  stopBotSessions(line);
  if (auto why = platform::exchangePaths(dir, fresh)) {
    crossLine(" Eski sürüm geri konamadı");
    logError(*why + "; eski sürüm şurada: " + fresh);
    return {2, Running::None, newest};
  }
  if (startBotAnew(line) == 0) {
    logError("Güncelleme geri alındı; eski sürüm (" + shortCommit(v.current) + ") çalışıyor.");
    return {1, Running::Old, newest};
  }
  logError("Güncelleme geri alındı (" + shortCommit(v.current) +
           "), ama eski sürüm de başlatılamadı.");
  return {1, Running::None, newest};
}

// What an interrupt that came during the update did, printed last; the exit status of the
// signal's usual end.
int reportInterrupt(int sig, const Replaced& r, const Versions& v) {
  const std::string name = platform::signalName(sig);
  if (!r.running) {
    logError("Güncelleme " + name + " ile kesildi; yeni sürüm silindi, kurulum ve bot olduğu " +
             "gibi kaldı (" + shortCommit(v.current) + ").");
  } else {
    std::string running;
    switch (*r.running) {
      case Running::New:
        running = "yeni sürüm (" + shortCommit(r.newest) + ") çalışıyor.";
        break;
      case Running::Old:
        running = "eski sürüm (" + shortCommit(v.current) + ") çalışıyor.";
        break;
      case Running::None:
        running = "bot çalışmıyor.";
        break;
    }
    logWarn(name + ", güncelleme bitene dek bekletildi: " + running);
  }
  return 128 + sig;
}

}  // namespace

int updateCommand(const CommandLine& line) {
  // The folder itself, not a link to it: the exchange swaps what the path names, and a link
  // swapped away would leave the old install in place and take the link with it.
  std::string dir = commandDir(line);
  if (char* real = realpath(dir.c_str(), nullptr)) {
    dir = real;
    std::free(real);
  }
  const std::optional<Versions> v = findVersions(dir);
  if (!v) return 1;
  if (v->current == v->newest) {
    checkLine(" Bot güncel (" + shortCommit(v->current) + ")");
    return 0;
  }
  if (line.check) {
    logInfo("Yeni sürüm var: " + shortCommit(v->current) + " → " + shortCommit(v->newest));
    return 10;
  }
  // Made while no other thread runs: every thread the update starts inherits the mask.
  platform::Interrupts interrupts;
  const std::string fresh = folderBeside(dir);
  if (fresh.empty()) return 1;
  quitSpinnersBySignal(true);
  const Replaced r = replace(line, dir, fresh, *v, interrupts);
  // fresh holds the new version, or after the exchange the old one: gone on every way out but
  // the one where the old version could not be put back and is only there.
  if (r.status != 2) removeFolder(fresh);
  quitSpinnersBySignal(false);
  if (const int sig = interrupts.received()) return reportInterrupt(sig, r, *v);
  return r.status == 2 ? 1 : r.status;
}
