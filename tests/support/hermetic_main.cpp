// The main of both test binaries: the process's own surroundings first (see hermetic.h), then
// GoogleTest. A test that needs something of the caller's environment must set it itself.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hermetic.h"
#include "testenv.h"

namespace testenv {
namespace {

std::string gRoot;
std::string gCallerScreenDir;

std::string defaultScreenDir() {
  if (const char* dir = std::getenv("SCREENDIR"); dir != nullptr && *dir != '\0') return dir;
  const passwd* pw = ::getpwuid(::getuid());
  return std::string("/run/screen/S-") + (pw != nullptr ? pw->pw_name : "root");
}

// Makes the folders and points the environment at them; a failure here ends the run, since no
// test may then run with the caller's folders.
void enter() {
  gCallerScreenDir = defaultScreenDir();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavlon-testproc.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("tavlon tests: mkdtemp");
    std::exit(2);
  }
  gRoot = pattern;
  const struct {
    const char* variable;
    const char* folder;
  } kFolders[] = {{"HOME", "home"},           {"SCREENDIR", "screen"},
                  {"XDG_RUNTIME_DIR", "run"}, {"XDG_STATE_HOME", "state"},
                  {"XDG_DATA_HOME", "data"},  {"XDG_CONFIG_HOME", "config"},
                  {"XDG_CACHE_HOME", "cache"}};
  for (const auto& f : kFolders) {
    const std::string path = gRoot + "/" + f.folder;
    // screen and the program's lock both want their folders private to the user.
    if (::mkdir(path.c_str(), 0700) != 0) {
      std::perror(("tavlon tests: mkdir " + path).c_str());
      std::exit(2);
    }
    ::setenv(f.variable, path.c_str(), 1);
  }
  // A run started from inside a bot's session or a service must not pass on their marks.
  for (const char* name : {"TAVLON_BOT", "NOTIFY_SOCKET", "INVOCATION_ID", "STY", "WINDOW"}) {
    ::unsetenv(name);
  }
}

void leave() {
  if (gRoot.empty()) return;
  endSessionsInScreenDir();
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

const std::string& processRoot() { return gRoot; }
const std::string& callerScreenDir() { return gCallerScreenDir; }

}  // namespace testenv

int main(int argc, char** argv) {
  testenv::enter();
  const pid_t self = ::getpid();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // A forked child that returns through here leaves the folders to the process that made them.
  if (::getpid() == self) testenv::leave();
  return result;
}
