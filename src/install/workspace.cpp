// The install folder: where it is, what may never be cleared, and cloning the bot's repository
// into it once it is cleared, keeping an earlier bilgiler.yml.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "install/clearing.h"
#include "install/diagnose.h"
#include "install/steps.h"
#include "settings.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

namespace {

constexpr std::chrono::seconds kCloneLimit{300};

std::string currentDir() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace

std::string topLevelRefusal(const std::string& where) {
  return "Üst düzey dizin (" + where +
         ") hiçbir zaman silinmez; kurulum için içinde bir alt dizin seçin, örneğin " +
         platform::joinPath(where, "tavlon") + ".";
}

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

bool cloneRepo(const std::string& dir, ClearPolicy policy) {
  // Everything below works on the absolute path, so "." or ".." is never an argument of its
  // own, and a link at the path is the link even when "/" or "/." follows it.
  const std::string cwd = currentDir();
  const bool relative = dir.empty() || dir[0] != '/';
  if (relative && cwd.empty()) {
    crossLine(" Dizin temizlenemedi");
    logError("Çalışma dizini okunamadı; kurulum için tam bir yol girin.");
    return false;
  }
  // Cleaned as the path is judged, and as writeConfigStep joins it.
  const std::string path = platform::cleanPath(relative ? cwd + "/" + dir : dir);
  auto cleared = clearInstallDir(path, cwd, policy);
  if (!cleared) return false;

  // git resolves the path it is given anew, and after a failure removes by that path what it
  // made. So it starts in the emptied folder, when there is one, and is given "." there: its
  // cleaning up then stays in the folder judged. Where nothing stood, git gets the path; either
  // way the path must still lead where the clearing looked when git starts.
  const platform::HeldPath& held = cleared->held;
  const bool intoFolder = held.dir.valid();
  runOptions options;
  options.dirFd = intoFolder ? held.dir.get() : -1;
  const std::optional<std::string>& kept = cleared->kept;
  if (!platform::stillHeld(held)) {
    crossLine(" Klasör oluşturulamadı");
    logError(held.path + " denetlenirken değişti; git çalıştırılmadı.");
    return false;
  }
  runResult result;
  std::optional<std::string> keptError;
  const std::string backup = platform::joinPath(held.path, "bilgiler.yml.bak");
  withSpinner(
      "Klasör oluşturuluyor, dosyalar hazırlanıyor...", [&](const platform::ProgressSink& sink) {
        // "--": a path that starts with "-" is never an option of git.
        options.onLine = sink;
        result = run({"git", "clone", "--depth", "1", "--", kRepoURL, intoFolder ? "." : path}, {},
                     {}, kCloneLimit, options);
        // Written at once, so that quitting meanwhile cannot lose it.
        if (kept) {
          keptError =
              platform::replaceFileAt(held.dir.get(), "bilgiler.yml.bak", backup, *kept, 0600);
        }
      });
  if (result.ok) {
    checkLine(" Klasör oluşturuldu: " + dir);
  } else {
    crossLine(" Klasör oluşturulamadı (kod " + std::to_string(result.exitCode) + ")");
    logCommandError(firstNonEmpty({platform::trim(result.stderr), "Bilinmeyen hata"}));
    if (auto warning = firstWarning(gitClasses, result.stderr, kRepoURL)) logWarn(*warning);
  }
  if (kept && !keptError) checkLine(" Önceki bilgiler.yml saklandı: " + backup);
  if (kept && keptError) {
    crossLine(" Önceki bilgiler.yml saklanamadı");
    logError(*keptError);
    return false;
  }
  return result.ok;
}
