// The no-core guard in every run that reads bilgiler.yml's passwords: each run is stopped the
// moment it asks the game server for its status, the file read, its core limit looked at, and
// then aborted, which must leave no core file however core files are collected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"  // currentEnv
#include "settings.h"
#include "testenv.h"

namespace {

using namespace std::chrono_literals;

// Starts the built program with args in a session of its own, in cwd, stdin /dev/null and
// stdout and stderr to out; its pid, or -1.
pid_t launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& cwd, const std::string& out) {
  std::vector<std::string> argv = {TAVLON_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> argvPtrs, envPtrs;
  for (auto& a : argv) argvPtrs.push_back(a.data());
  argvPtrs.push_back(nullptr);
  for (auto& e : envStrings) envPtrs.push_back(e.data());
  envPtrs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  return pid;
}

// The soft and hard core limits of pid as /proc/<pid>/limits shows them, "0 0" for none.
std::string coreLimits(pid_t pid) {
  const std::string limits = testenv::readFile("/proc/" + std::to_string(pid) + "/limits");
  const std::string_view name = "Max core file size";
  const auto at = limits.find(name);
  if (at == std::string::npos) return "(no line)";
  std::string line = limits.substr(at + name.size(), limits.find('\n', at) - at - name.size());
  std::vector<std::string> fields;
  for (std::size_t k = 0; k < line.size();) {
    const std::size_t end = std::min(line.find(' ', k), line.size());
    if (end > k) fields.push_back(line.substr(k, end - k));
    k = end + 1;
  }
  return fields.size() >= 2 ? fields[0] + " " + fields[1] : line;
}

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' ended), or '?' when it is gone.
char stateOf(pid_t pid) {
  const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(") ");
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Lets this test's runs keep core files, as an operator may; the old limits come back at the end.
class CoresAllowed {
 public:
  CoresAllowed() {
    getrlimit(RLIMIT_CORE, &old_);
    const rlimit allowed{old_.rlim_max, old_.rlim_max};
    ok_ = old_.rlim_max > 0 && setrlimit(RLIMIT_CORE, &allowed) == 0;
  }
  ~CoresAllowed() { setrlimit(RLIMIT_CORE, &old_); }
  CoresAllowed(const CoresAllowed&) = delete;
  CoresAllowed& operator=(const CoresAllowed&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

}  // namespace

TEST(Guard, EveryRunThatReadsThePasswordsLeavesNoCore) {
  CoresAllowed cores;
  if (!cores.ok()) GTEST_SKIP() << "core files cannot be allowed here (hard limit 0)";
  testenv::BotHome bot;
  testenv::ScreenDir screens;
  const std::string dir = bot.home() + "/tavlon";
  ASSERT_EQ(testenv::call({"git", "clone", "-q", "--depth", "1", kRepoURL, dir}), 0);
  ASSERT_TRUE(testenv::writeFile(
      dir + "/bilgiler.yml",
      "server:\n  ip: play.example.net\n  port: 25565\n  version: \"1.21.8\"\n"
      "bots:\n  - username: hesap_1\n    password: gizli\n    game:\n      mode: vadi\n"));
  ASSERT_EQ(chmod((dir + "/bilgiler.yml").c_str(), 0600), 0);
  ASSERT_TRUE(bot.commitFile("yeni.txt", "yeni\n"));  // something for update to take

  // The run that asks is stopped before it has its answer; the server's thread waits for the
  // test to name that run, which it does right after starting it.
  std::atomic<pid_t> asking{0};
  bot.game().onStatusRequest([&asking] {
    for (int k = 0; k < 10000 && asking.load() == 0; ++k) std::this_thread::sleep_for(1ms);
    if (const pid_t pid = asking.exchange(0); pid > 0) kill(pid, SIGSTOP);
  });
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } kRuns[] = {
      {"status", {"status"}, {}},
      // Stopped in its wait for the accounts, with the bot running in its session.
      {"start", {"start"}, {}},
      {"watch", {"watch"}, {{"TAVLON_TEST_CHECK_INTERVAL", "100"}}},
      {"update", {"update"}, {}},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    testenv::TempDir cwd;  // where a core file would be written
    auto env = currentEnv();
    for (const auto& [key, value] : run.env) env[key] = value;
    const std::string out = bot.tmp() / (std::string(run.name) + ".out");
    const pid_t pid = launch(run.args, env, cwd.path(), out);
    ASSERT_GT(pid, 0);
    asking = pid;
    char state = stateOf(pid);
    for (int k = 0; k < 1200 && state != 'T' && state != 'Z' && state != '?'; ++k) {
      std::this_thread::sleep_for(50ms);
      state = stateOf(pid);
    }
    if (state != 'T') kill(pid, SIGKILL);
    EXPECT_EQ(state, 'T') << "the run did not ask the server:\n" << testenv::readFile(out);
    EXPECT_EQ(coreLimits(pid), "0 0");
    // As an abort while it holds the passwords would end it.
    kill(pid, SIGABRT);
    kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && !WCOREDUMP(status)) << "wait status " << status;
    EXPECT_EQ(testenv::entries(cwd.path()), std::vector<std::string>{});
  }
  bot.game().onStatusRequest(nullptr);
}
