// The dependency check: the tools the bot needs, each missing one installed with apt-get.
#include <unistd.h>

#include <chrono>

#include "install/diagnose.h"
#include "install/steps.h"
#include "sys/spawn.h"
#include "sys/text.h"
#include "ui/ui.h"

const std::vector<requiredTool> requiredTools = {
    {"git", "git"}, {"screen", "screen"}, {"node", "nodejs"}, {"npm", "npm"}};

namespace {

constexpr std::chrono::seconds kInstallLimit{900};
constexpr std::chrono::seconds kUpdateLimit{300};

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
