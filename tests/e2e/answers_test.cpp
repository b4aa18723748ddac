// install --answers: the README's own example through all six steps, and answers files that
// are refused before anything on the machine changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "settings.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testenv::box;

/// The body of each fenced block that follows a line starting with marker in the README.
std::vector<std::string> readmeBlocks(std::string_view marker) {
  // readmeBlocks reads README.md from the source tree line by line, using rfind with position 0 as
  // a prefix test, so a marker only counts at the start of a line.
  std::istringstream in(testenv::readFile(std::string(TAVLON_SOURCE_DIR) + "/README.md"));
  std::vector<std::string> blocks;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(marker, 0) != 0) continue;
    // The marker must be followed directly by a line opening a ``` fence. If it is not, or the
    // file ends, the whole search stops, and no later blocks are returned.
    if (!std::getline(in, line) || line.rfind("```", 0) != 0) break;
    std::string body;
    while (std::getline(in, line) && line.rfind("```", 0) != 0) body += line + "\n";
    blocks.push_back(body);
  }
  return blocks;
}

/// The words of each "cmd:" line of a playbook.
std::vector<std::vector<std::string>> playbookCommands(const std::string& playbook) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream in(playbook);
  for (std::string line; std::getline(in, line);) {
    // "cmd: " may sit anywhere on the line, and at + 5 skips exactly those five characters. For "
    // cmd: /usr/local/bin/tavlon status --json" the words are {"/usr/local/bin/tavlon", "status",
    // "--json"}. The split is on whitespace alone, so quoting in the playbook is not honoured.
    const auto at = line.find("cmd: ");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 5));
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    commands.push_back(argv);
  }
  return commands;
}

/// A machine without screen whose fake apt-get install of screen puts the real one on PATH.
struct Machine {
  // Members are built in declaration order: bot, screens, tools, then tmp.
  Machine() { tools.provides("screen", "screen"); }
  // The install reports this folder as its target, as the expected output of step 2 shows.
  std::string installDir() const { return bot.home() + "/tavlon"; }

  testenv::BotHome bot;
  testenv::ScreenDir screens;
  // sh for the scripts npm runs; nothing else of the system is on PATH.
  testenv::ToolPath tools{{"git", "node", "npm", "sh"}, /*withSudo=*/true};
  testenv::TempDir tmp{"tavlon-answers"};
};

}  // namespace

TEST(InstallAnswers, TheReadmeExampleRunsThroughAllSixStepsToARunningBot) {
  // The comparisons below keep the README's two language versions in step with each other and with
  // the exact commands this test runs.
  const auto answers = readmeBlocks("<!-- answers example");
  const auto playbooks = readmeBlocks("<!-- playbook example");
  ASSERT_EQ(answers.size(), 2u) << "one example in English, one in Turkish";
  EXPECT_EQ(answers[0], answers[1]);
  ASSERT_EQ(playbooks.size(), 2u);
  const auto commands = playbookCommands(playbooks[0]);
  EXPECT_EQ(playbookCommands(playbooks[1]), commands);
  ASSERT_EQ(commands,
            (std::vector<std::vector<std::string>>{
                {"/usr/local/bin/tavlon", "install", "--answers", "/root/tavlon-answers.yml"},
                {"/usr/local/bin/tavlon", "status", "--json"}}));

  Machine m;
  // The playbook's copy and template tasks: the program with mode 0755, the answers with 0600.
  const std::string program = m.tmp / "tavlon";
  const std::string file = m.tmp / "tavlon-answers.yml";
  fs::copy_file(TAVLON_BIN, program);
  chmod(program.c_str(), 0755);
  ASSERT_TRUE(testenv::writeFile(file, answers[0]));
  chmod(file.c_str(), 0600);
  // The playbook's root-owned paths are rewritten to the temporary copies so the test runs
  // unprivileged. argv[0] becomes the copied program, and only an argument equal to the answers
  // path is replaced. Install runs npm, hence the 300-second limit.
  const auto ansible = [&](std::vector<std::string> argv) {
    argv[0] = program;
    for (auto& a : argv) {
      if (a == "/root/tavlon-answers.yml") a = file;
    }
    return run(argv, {}, {}, seconds(300));
  };

  const runResult install = ansible(commands[0]);
  const std::string dir = m.installDir();
  EXPECT_EQ(install.exitCode, 0) << install.stdout << install.stderr;
  EXPECT_EQ(install.stdout,
            "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n"
            "! Eksik bağımlılık tespit edildi: screen — yükleme başlatılıyor\n"
            "✓ screen yüklendi\n"
            "◇ 2/6 — Klasör oluşturuluyor\n"
            "✓ Klasör oluşturuldu: " +
                dir +
                "\n"
                "◇ 3/6 — Oyuncu bilgileri toplanıyor\n"
                // The tests' game server, found by SRV; the file's version is kept.
                "✓ Sunucu yanıt verdi: Paper 1.21.8, 0/20 oyuncu\n" +
                box("Özet", {"Dizin:   " + dir, "Sunucu:  play.example.net:25565 (1.21.8)",
                             "Screen:  tavlon", "", "Bot 1: AfkOyuncu1 | mod: vadi | home: ciftlik",
                             "Bot 2: AfkOyuncu2 | mod: vadi"}) +
                "◇ 4/6 — Config dosyası yazılıyor\n"
                "✓ Config yazıldı: " +
                dir +
                "/bilgiler.yml (2 bot)\n"
                "◇ 5/6 — Bağımlılıklar kuruluyor\n"
                "✓ Bağımlılıklar kuruldu\n"
                "◇ 6/6 — Bot screen içinde başlatılıyor\n"
                "✓ Bot başlatıldı (screen: tavlon)\n"
                "✓ 2/2 hesap sunucuya bağlandı\n" +
                box("Kurulum tamamlandı",
                    {"Dizin:   " + dir, "Screen:  tavlon", "Bot:     2 adet", "",
                     "Oturumu görüntüle:  screen -x tavlon", "Çıkmak için:        Ctrl+A, D"}) +
                "✔ Başarılı! Botlar arka planda çalışıyor.\n");
  EXPECT_EQ(install.stderr, "");
  for (const char* secret : {"degistir-beni", "bunu-da-degistir"}) {
    EXPECT_EQ(install.stdout.find(secret), std::string::npos) << secret;
  }
  // Asked nothing: the one sudo call is the install of the missing tool.
  const auto calls = m.tools.sudoCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].frontend, "noninteractive");
  ASSERT_GE(calls[0].args.size(), 3u);
  EXPECT_EQ(calls[0].args[0], "-n");
  EXPECT_EQ(calls[0].args[1], "apt-get");
  EXPECT_EQ(calls[0].args.back(), "screen");

  // The fixture bot leaves a marker once started. It must have run from the install folder with a
  // config holding the second account and its password.
  const auto marker = m.bot.waitMarker(seconds(20));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->cwd, dir);
  EXPECT_NE(marker->config.find("AfkOyuncu2"), std::string::npos) << marker->config;
  EXPECT_NE(marker->config.find("degistir-beni"), std::string::npos) << marker->config;

  const runResult status = ansible(commands[1]);
  EXPECT_EQ(status.exitCode, 0) << status.stdout;
  // The rfind with position 0 is a prefix test, so the JSON must begin with exactly these fields
  // in this order.
  EXPECT_EQ(status.stdout.rfind("{\"state\":\"running\",\"running\":true,", 0), 0u)
      << status.stdout;
  EXPECT_NE(status.stdout.find("\"bots\":2,"), std::string::npos) << status.stdout;
}

TEST(InstallAnswers, AFileThatIsRefusedChangesNothing) {
  // good is a valid one-bot file, so the permission cases fail on mode alone.
  const std::string good = "bots:\n  - {username: Oyuncu, password: gizli}\n";
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    std::string lines;  // with FILE for the answers file's path
  } kCases[] = {
      {"bad field",
       "bots:\n  - {username: Oyuncu, password: gizli}\n  - {username: 'Ali Veli', password: x}\n",
       0600,
       "✖ bots[2].username: Kullanıcı adı 3-16 karakter olmalı (harf, rakam, alt çizgi).\n"
       "✖ bots[2].password: Şifre en az 3 karakter olmalı.\n"},
      {"readable by others", good, 0644,
       "✖ yanıt dosyası başkalarınca okunabilir: chmod 600 FILE\n"},
      {"readable by the group", good, 0640,
       "✖ yanıt dosyası başkalarınca okunabilir: chmod 600 FILE\n"},
  };
  // Each case gets a fresh Machine, so one refusal cannot leave files, sudo calls or sessions for
  // the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Something the operator keeps where the bot would go.
    fs::create_directories(m.installDir() + "/eski");
    ASSERT_TRUE(testenv::writeFile(m.installDir() + "/eski/dosya", "x"));
    const std::string file = m.tmp / "answers.yml";
    ASSERT_TRUE(testenv::writeFile(file, c.text));
    // 0644 sets the read bit for others and 0640 for the group. Either is refused, while 0600
    // passes.
    chmod(file.c_str(), c.mode);

    const runResult r = run({TAVLON_BIN, "install", "--answers", file}, {}, {}, seconds(60));
    EXPECT_EQ(r.exitCode, 1);
    std::string lines = c.lines;
    // Only the first FILE is replaced, which suffices since each expected text holds at most one.
    if (auto at = lines.find("FILE"); at != std::string::npos) lines.replace(at, 4, file);
    // Both field errors are reported together before the common closing line. The run stops on
    // validation rather than at the first error.
    EXPECT_EQ(r.stdout, lines + "▲ Kurulum başlamadı: yanıt dosyasını düzeltip tekrar deneyin.\n");
    EXPECT_EQ(r.stderr, "");
    EXPECT_EQ(testenv::entries(m.installDir()), std::vector<std::string>{"eski"});
    EXPECT_EQ(testenv::readFile(m.installDir() + "/eski/dosya"), "x");
    // No sudo call means the refusal comes before step 1 would install screen.
    EXPECT_TRUE(m.tools.sudoCalls().empty());
    EXPECT_TRUE(m.screens.labels().empty());
  }
}

// Here the answers are valid and 0600, so the run gets past step 1 and stops in step 2 on the
// folder with foreign content.
TEST(InstallAnswers, AFolderTheWizardWouldAskAboutIsRefusedWithoutAQuestion) {
  Machine m;
  fs::create_directories(m.installDir() + "/eski");
  ASSERT_TRUE(testenv::writeFile(m.installDir() + "/eski/dosya", "x"));
  const std::string file = m.tmp / "answers.yml";
  ASSERT_TRUE(testenv::writeFile(file, "bots:\n  - {username: Oyuncu, password: gizli}\n"));
  chmod(file.c_str(), 0600);

  // A longer limit than the refusals, since step 1 installs screen first.
  const runResult r = run({TAVLON_BIN, "install", "--answers", file}, {}, {}, seconds(120));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.stdout,
            "◇ 1/6 — Sistem bağımlılıkları kontrol ediliyor\n"
            "! Eksik bağımlılık tespit edildi: screen — yükleme başlatılıyor\n"
            "✓ screen yüklendi\n"
            "◇ 2/6 — Klasör oluşturuluyor\n"
            "✗ Dizin temizlenemedi\n"
            "✖ " +
                m.installDir() +
                " boş değil ve bu botun bir kurulumu değil; sorulmadan silinmez, hiçbir "
                "şey silinmedi.\n"
                "✖ Klasör oluşturulamadı.\n"
                "▲ Kurulum yarıda kesildi.\n");
  // The wizard's prompt text must be absent; with answers the folder is refused outright.
  EXPECT_EQ(r.stdout.find("Silinsin mi?"), std::string::npos) << r.stdout;
  EXPECT_EQ(r.stderr, "");
  EXPECT_EQ(testenv::readFile(m.installDir() + "/eski/dosya"), "x");
  // The folder still holds only eski with its file intact. Nothing was deleted despite the clean
  // attempt in step 2.
  EXPECT_EQ(testenv::entries(m.installDir()), std::vector<std::string>{"eski"});
  EXPECT_TRUE(m.screens.labels().empty());
}
