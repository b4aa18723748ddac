// The package install step and its reading of npm's engine reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "bot/screen.h"
#include "bot/start.h"
#include "install/steps.h"
#include "settings.h"
#include "sys/text.h"
#include "testenv.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testenv::printed;

namespace {

// Writes an executable stand-in for a tool into bin.
void standIn(const std::string& bin, const std::string& tool, const std::string& script) {
  // The file takes the tool's name, so a PATH lookup of that name in bin finds the script.
  testenv::writeScript(bin + "/" + tool, script);
}

}  // namespace

// installDependencies reports a failure with npm's exit code, then the trimmed stderr; it falls
// back to stdout when stderr is blank, and to a fixed unknown-error text when both are blank. The
// pwd case shows npm runs in the given directory. Of long output only the last 30 lines stay, with
// a count of the rest: 100000 lines give 100000 − 30 = 99970 hidden.
TEST(InstallDependencies, FallsBackToStdoutThenAFixedText) {
  // npm cannot be made to fail without an error text; a stand-in on PATH does it.
  testenv::TempDir tmp;
  struct {
    std::string script, printed;
  } kCases[] = {
      {"echo '  only stdout  '; exit 2",
       "✗ Bağımlılık kurulumu başarısız (kod 2)\n✖ only stdout\n"},
      {"printf ' \\n'; printf '\\t' >&2; exit 3",
       "✗ Bağımlılık kurulumu başarısız (kod 3)\n✖ Bilinmeyen kurulum hatası\n"},
      {"pwd; exit 4", "✗ Bağımlılık kurulumu başarısız (kod 4)\n✖ " + tmp.path() + "\n"},
      // Only the end of a long error output: its last 30 lines.
      {"seq 1 100000 >&2; exit 5",
       "✗ Bağımlılık kurulumu başarısız (kod 5)\n✖ … (ilk 99970 satır gösterilmiyor)\n" +
           [] {
             // The expected tail, 99971 through 100000: 30 lines.
             std::string tail;
             for (int k = 99971; k <= 100000; ++k) tail += std::to_string(k) + "\n";
             return tail;
           }()},
  };
  // sh runs the scripts, and seq feeds the long-output case.
  testenv::ToolPath path({"sh", "seq"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    // Each case rewrites npm in the same bin, replacing the previous case's script.
    standIn(path.bin(), "npm", c.script);
    // ok starts at the opposite of the expected result, so the check proves installDependencies
    // assigned it.
    bool ok = true;
    EXPECT_EQ(printed([&] { ok = installDependencies(tmp.path()); }), c.printed);
    EXPECT_FALSE(ok);
  }
}

// unsupportedNodeEngines reads EBADENGINE blocks under either WARN or warn, and keeps only those
// with a node requirement. The package name loses its @version, and the current version loses its
// leading v. A package met twice is reported once, and a report requiring only npm is left out.
TEST(NodeEngines, ReportsOfUnsupportedNodeVersions) {
  // As npm 9 (Debian 12) prints them, then as npm 11 does; one report repeats a package, one
  // is about npm alone.
  const std::string npm9 =
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'mineflayer@4.23.0',\n"
      "npm WARN EBADENGINE   required: { node: '>=22' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: '@azure/msal-node@2.16.2',\n"
      "npm WARN EBADENGINE   required: { node: '>=16', npm: '>=10' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'prismarine-auth@2.4.2',\n"
      "npm WARN EBADENGINE   required: { npm: '>=10' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "npm WARN EBADENGINE Unsupported engine {\n"
      "npm WARN EBADENGINE   package: 'mineflayer@4.23.0',\n"
      "npm WARN EBADENGINE   required: { node: '>=22' },\n"
      "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
      "npm WARN EBADENGINE }\n"
      "\nadded 112 packages in 9s\n";
  const std::string npm11 =
      "npm warn EBADENGINE Unsupported engine {\n"
      "npm warn EBADENGINE   package: '@scope/x@1.0.0',\n"
      "npm warn EBADENGINE   required: { node: '>=99', npm: '>=99' },\n"
      "npm warn EBADENGINE   current: { node: 'v20.20.2', npm: '11.19.1' }\n"
      "npm warn EBADENGINE }\n";
  // Joining every report with a ; checks their count, order and fields in one comparison.
  const auto describe = [](const std::vector<engineReport>& reports) {
    std::string out;
    for (const auto& r : reports) out += r.package + " " + r.required + " " + r.current + ";";
    return out;
  };
  EXPECT_EQ(describe(unsupportedNodeEngines(npm9)),
            "mineflayer >=22 18.19.0;@azure/msal-node >=16 18.19.0;");
  EXPECT_EQ(describe(unsupportedNodeEngines(npm11)), "@scope/x >=99 20.20.2;");
  EXPECT_EQ(describe(unsupportedNodeEngines("npm WARN deprecated x@1: old\nadded 1 package\n")),
            "");
  // What no range or package name holds (a bidirectional or a control character) is never
  // printed: such a report is left out.
  std::string hostile = npm11;
  // The npm11 report's range gains a bidirectional override, a terminal escape and a bell; that
  // report is dropped, while the npm9 reports after it are still read.
  hostile.replace(hostile.find(">=99"), 4, "\u202e>=99\x1b[2J\a");
  EXPECT_EQ(describe(unsupportedNodeEngines(hostile + npm9)),
            "mineflayer >=22 18.19.0;@azure/msal-node >=16 18.19.0;");
  // A report cut off before its end names nothing.
  EXPECT_EQ(describe(unsupportedNodeEngines(npm9.substr(0, 100))), "");
}

// Engine reports on stderr are read even when npm succeeds. Five reports give three warning lines
// after the success line, and one count line for the other 5 − 3 = 2.
TEST(NodeEngines, WarnsAfterASuccessfulInstallAtMostThreePackages) {
  testenv::TempDir tmp;
  testenv::ToolPath path({"sh"});
  std::string script;
  for (const char* pkg : {"a", "b", "c", "d", "e"}) {
    script += std::string(
                  "echo \"npm WARN EBADENGINE Unsupported engine {\n"
                  "npm WARN EBADENGINE   package: '") +
              pkg +
              "@1.0.0',\nnpm WARN EBADENGINE   required: { node: '>=22' },\n"
              "npm WARN EBADENGINE   current: { node: 'v18.19.0', npm: '9.2.0' }\n"
              "npm WARN EBADENGINE }\" >&2\n";
  }
  standIn(path.bin(), "npm", script + "echo 'added 5 packages in 1s'");
  // Starts false, so the success check proves the assignment.
  bool ok = false;
  const std::string out = printed([&] { ok = installDependencies(tmp.path()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out,
            "✓ Bağımlılıklar kuruldu\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: a Node.js >=22 istiyor\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: b Node.js >=22 istiyor\n"
            "▲ Node.js 18.19.0 bu bot için eski olabilir: c Node.js >=22 istiyor\n"
            "▲ ve 2 paket daha\n");
}
