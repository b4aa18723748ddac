// Settling the bot's Node.js against the tests' own npm registry: what is asked of it, what is
// installed and kept, and the warnings when nothing can be.
#include "install/node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "bot/runtime.h"
#include "registry.h"
#include "testenv.h"

namespace fs = std::filesystem;
using testenv::printed;

namespace {

constexpr const char* kWithSystem = "; sistemdeki Node.js ile devam ediliyor.\n";

// Releases no real Node.js will have for years, so the machine's node always falls short.
testenv::RegistryContent offer(bool badIntegrity = false) {
  testenv::RegistryContent c;
  c.runtimeVersions = {"98.1.0", "98.2.0", "99.0.0"};
  c.badIntegrity = badIntegrity;
  c.packages = {{"tavlon-fixture-dep", "1.0.0", ">=10"},
                {"tavlon-fixture-dep", "1.1.0", ">=98"},
                {"tavlon-fixture-esc", "1.0.0", "\x1b]0;x\a\x1b[2J>=10"}};
  return c;
}

/// A HOME with a data folder for the runtimes and a registry that offers c, in which bot
/// folders are made.
struct Machine {
  explicit Machine(const testenv::RegistryContent& c) : registry(c) {}
  /// A bot folder under git holding manifest as its package.json.
  std::string bot(const std::string& manifest) {
    const std::string dir = home.tmp() / ("bot" + std::to_string(++bots));
    fs::create_directory(dir);
    EXPECT_TRUE(testenv::writeFile(dir + "/package.json", manifest));
    EXPECT_EQ(testenv::call({"git", "init", "-q"}, dir), 0);
    EXPECT_EQ(testenv::call({"git", "add", "-A"}, dir), 0);
    EXPECT_EQ(testenv::call({"git", "commit", "-q", "-m", "bot"}, dir), 0);
    return dir;
  }
  std::string root() const { return home.tmp() / "data/tavlon/node"; }

  testenv::BotHome home;  // first: it points npm at a closed port, the registry then at itself
  testenv::ScopedEnv data{"XDG_DATA_HOME", home.tmp() / "data"};
  testenv::FixtureRegistry registry;
  int bots = 0;
};

std::string settle(const std::string& dir, NodeChoice choice, const char* machine = "x86_64") {
  return printed([&] { settleBotNode(dir, choice, machine); });
}

const char* const kNeedsNewer = R"({"name":"b","version":"1.0.0","engines":{"node":">=18"},)"
                                R"("dependencies":{"tavlon-fixture-dep":"^1.0.0"}})";

int tarballsFetched(const Machine& m) {
  int n = 0;
  for (const auto& r : m.registry.requests()) n += r.find(".tgz") != std::string::npos;
  return n;
}

}  // namespace

TEST(BotNode, InstallsTheNewestEvenReleaseWhenTheMachineFallsShortAndReusesIt) {
  Machine m(offer());
  ASSERT_TRUE(m.registry.ok());
  const std::string bot = m.bot(kNeedsNewer);
  const std::string runtime = m.root() + "/98.2.0";
  // Under a umask that leaves files open to the group, as some users have, npm unpacks them so;
  // the runtime still ends up writable by its user alone, as every start demands.
  const mode_t umask = ::umask(0002);
  EXPECT_EQ(settle(bot, NodeChoice::Auto), "✓ Node.js 98.2.0 kuruldu: " + runtime + "\n");
  ::umask(umask);
  EXPECT_EQ(botRuntime(bot).bin, runtime + "/bin");
  struct stat node {};
  ASSERT_EQ(::stat((runtime + "/bin/node").c_str(), &node), 0);
  EXPECT_EQ(node.st_mode & 0777, 0755u);
  const auto record = readBotRuntime(bot);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->required, (std::vector<std::string>{">=18", ">=98"}));
  EXPECT_TRUE(record->known);
  // Only the runtime is left in the data folder, and the bot's clone stays clean.
  EXPECT_EQ(testenv::entries(m.root()), std::vector<std::string>{"98.2.0"});
  EXPECT_EQ(testenv::callOutput({runtime + "/bin/node", "--version"}), "v98.2.0\n");
  EXPECT_EQ(testenv::callOutput({"git", "status", "--porcelain"}, bot), "");
  EXPECT_EQ(tarballsFetched(m), 1);

  // A second bot needing the same takes the runtime in place.
  const std::string second = m.bot(kNeedsNewer);
  EXPECT_EQ(settle(second, NodeChoice::Auto), "✓ Node.js 98.2.0 zaten kurulu: " + runtime + "\n");
  EXPECT_EQ(botRuntime(second).bin, runtime + "/bin");
  EXPECT_EQ(tarballsFetched(m), 1);
}

TEST(BotNode, WithTheRegistryDownTheNewestKeptRuntimeThatFitsIsUsed) {
  Machine m(offer());
  ASSERT_TRUE(m.registry.ok());
  const std::string runtime = m.root() + "/98.2.0";
  ASSERT_EQ(settle(m.bot(kNeedsNewer), NodeChoice::Auto),
            "✓ Node.js 98.2.0 kuruldu: " + runtime + "\n");
  // Kept beside it: one too old for the bot, and a newer one that others may write to.
  for (const char* v : {"97.0.0", "99.5.0"}) {
    fs::create_directories(m.root() + "/" + v + "/bin");
    testenv::writeScript(m.root() + "/" + v + "/bin/node", std::string("echo v") + v);
  }
  ASSERT_EQ(::chmod((m.root() + "/99.5.0").c_str(), 0777), 0);
  // Down, and with a cache of its own: npm would answer from the one the install filled.
  m.registry.stop();
  testenv::ScopedEnv once("npm_config_fetch_retries", "0");
  testenv::ScopedEnv cold("npm_config_cache", m.home.tmp() / "cold-cache");

  const std::string bot = m.bot(R"({"name":"b","engines":{"node":">=98"}})");
  const std::string out = settle(bot, NodeChoice::Auto);
  EXPECT_EQ(out.rfind("▲ Node.js sürümleri npm'den alınamadı (", 0), 0u) << out;
  const std::string tail = "); önceden kurulan Node.js 98.2.0 kullanılıyor: " + runtime + "\n";
  EXPECT_EQ(out.find(tail), out.size() - tail.size()) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(botRuntime(bot).bin, runtime + "/bin");

  // None kept fits: the system's node, as before.
  const std::string newer = m.bot(R"({"name":"b","engines":{"node":">=100"}})");
  const std::string none = settle(newer, NodeChoice::Auto);
  EXPECT_EQ(none.rfind("▲ Node.js sürümleri npm'den alınamadı (", 0), 0u) << none;
  EXPECT_EQ(none.substr(none.size() - std::string(kWithSystem).size() + 2), kWithSystem + 2)
      << none;
  EXPECT_EQ(botRuntime(newer).bin, std::nullopt);
}

TEST(BotNode, ASatisfiedNeedOrTheSystemChoiceInstallsNothing) {
  Machine m(offer());
  ASSERT_TRUE(m.registry.ok());
  const std::string satisfied =
      m.bot(R"({"name":"b","engines":{"node":">=10"},"dependencies":{}})");
  EXPECT_EQ(settle(satisfied, NodeChoice::Auto), "");
  EXPECT_EQ(botRuntime(satisfied).bin, std::nullopt);
  EXPECT_EQ(readBotRuntime(satisfied)->required, std::vector<std::string>{">=10"});
  EXPECT_EQ(m.registry.requests(), std::vector<std::string>{});

  const std::string system = m.bot(kNeedsNewer);
  EXPECT_EQ(settle(system, NodeChoice::System), "");
  EXPECT_EQ(botRuntime(system).bin, std::nullopt);
  EXPECT_EQ(readBotRuntime(system)->required, (std::vector<std::string>{">=18", ">=98"}));
  EXPECT_EQ(m.registry.requests(), std::vector<std::string>{"GET /tavlon-fixture-dep"});
  EXPECT_FALSE(fs::exists(m.root()));
}

TEST(BotNode, AnIntegrityMismatchIsRefusedAndLeavesNothing) {
  Machine m(offer(/*badIntegrity=*/true));
  ASSERT_TRUE(m.registry.ok());
  // npm fetches a mismatching tarball again after pauses of 10 s and more; once is enough here.
  testenv::ScopedEnv once("npm_config_fetch_retries", "0");
  const std::string bot = m.bot(kNeedsNewer);
  const std::string out = settle(bot, NodeChoice::Auto);
  EXPECT_EQ(out.rfind("✗ Node.js 98.2.0 kurulamadı\n✖ ", 0), 0u) << out;
  EXPECT_NE(out.find("EINTEGRITY"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind("▲")), "▲ Sistemdeki Node.js ile devam ediliyor.\n");
  EXPECT_EQ(testenv::entries(m.root()), std::vector<std::string>{});
  EXPECT_EQ(botRuntime(bot).bin, std::nullopt);
}

TEST(BotNode, WarnsOnceAndKeepsTheSystemsNodeWhenNothingFits) {
  Machine m(offer());
  ASSERT_TRUE(m.registry.ok());
  struct {
    const char* manifest;
    const char* machine;
    std::string warning;
  } kCases[] = {
      {kNeedsNewer, "mips64",
       std::string("▲ Bu makinenin mimarisi (mips64) için npm'de Node.js paketi yok") +
           kWithSystem},
      {R"({"name":"b","engines":{"node":">=100"}})", "x86_64",
       std::string("▲ Botun istediği Node.js >=100 ile uyumlu bir sürüm yayımlanmamış") +
           kWithSystem},
      {R"({"name":"b","dependencies":{"x":"github:someone/x"}})", "x86_64",
       std::string("▲ Botun istediği Node.js sürümü anlaşılamadı (x npm kayıt deposundan "
                   "gelmiyor (github:someone/x))") +
           kWithSystem},
      {R"({"name":"b","dependencies":{"tavlon-fixture-missing":"^1"}})", "x86_64", ""},
      {R"({"name":"b","engines":{"node":">=98 <<1"}})", "x86_64",
       std::string("▲ Botun istediği Node.js sürümü anlaşılamadı (\">=98 <<1\" bir sürüm aralığı "
                   "olarak okunamadı)") +
           kWithSystem},
      // Escape sequences, a bell or a bidirectional control never reach the terminal.
      {R"({"name":"b","engines":{"node":">=18 \u001b[2J\u001b]0;x\u0007"}})", "x86_64",
       std::string("▲ Botun istediği Node.js sürümü anlaşılamadı (package.json: engines.node bir "
                   "sürüm aralığının tutamayacağı karakterler içeriyor)") +
           kWithSystem},
      {R"({"name":"b","engines":{"node":"\u202e>=18"}})", "x86_64",
       std::string("▲ Botun istediği Node.js sürümü anlaşılamadı (package.json: engines.node bir "
                   "sürüm aralığının tutamayacağı karakterler içeriyor)") +
           kWithSystem},
      {R"({"name":"b","dependencies":{"tavlon-fixture-esc":"^1"}})", "x86_64",
       std::string("▲ Botun istediği Node.js sürümü anlaşılamadı (tavlon-fixture-esc: engines.node "
                   "bir sürüm aralığının tutamayacağı karakterler içeriyor)") +
           kWithSystem},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.manifest);
    const std::string bot = m.bot(c.manifest);
    const std::string out = settle(bot, NodeChoice::Auto, c.machine);
    if (c.warning.empty()) {
      // npm's own reason for a package the registry does not have, in one line.
      EXPECT_EQ(
          out.rfind("▲ Botun istediği Node.js sürümü anlaşılamadı (tavlon-fixture-missing: ", 0),
          0u)
          << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    } else {
      EXPECT_EQ(out, c.warning);
    }
    EXPECT_EQ(botRuntime(bot).bin, std::nullopt);
    EXPECT_FALSE(fs::exists(m.root()));
  }
}

TEST(BotNode, RuntimesLiveUnderTheUsersDataFolder) {
  EXPECT_EQ(runtimeRoot(std::nullopt, "/home/ali"), "/home/ali/.local/share/tavlon/node");
  EXPECT_EQ(runtimeRoot("/data", "/home/ali"), "/data/tavlon/node");
  // Relative or empty XDG_DATA_HOME is to be ignored.
  EXPECT_EQ(runtimeRoot("rel", "/home/ali"), "/home/ali/.local/share/tavlon/node");
  EXPECT_EQ(runtimeRoot("", "/home/ali"), "/home/ali/.local/share/tavlon/node");
}
