// The statically linked build: a file that loads no libraries and behaves as the usual build.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pty.h"
#include "sys/spawn.h"
#include "testenv.h"

namespace {

#ifdef TAVLON_STATIC_BIN
const char* const kStaticBin = TAVLON_STATIC_BIN;
#else
const char* const kStaticBin = nullptr;  // sanitizer builds cannot link one
#endif

struct Outcome {
  int exitCode = -1;
  std::string stdoutText, stderrText;
};

/// Runs program in a pty with a plain environment, types keys (waiting for waitFor before the
/// last one) and waits for the end. The tools the dependency check looks for come from the system's
/// PATH.
Outcome session(const std::string& program, const std::vector<std::string_view>& keys,
                std::string_view waitFor) {
  testenv::TempDir tmp;
  PtyOptions o = plainOptions(tmp.path());
  o.argv = {program};
  PtyProgram p(o);
  Outcome out;
  if (!p.expect("ne yapmak istersiniz")) return out;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) p.send(keys[i]);
  if (!waitFor.empty() && !p.expect(waitFor)) return out;
  p.send(keys.back());
  if (!p.expectExit(0)) return out;
  out.exitCode = p.exitCode();
  out.stdoutText = p.stdoutText();
  out.stderrText = p.stderrText();
  return out;
}

TEST(StaticBuild, LoadsNoLibraries) {
  if (kStaticBin == nullptr) GTEST_SKIP() << "no static build in this configuration";
  const runResult r = run({"ldd", kStaticBin});
  EXPECT_NE((r.stdout + r.stderr).find("not a dynamic executable"), std::string::npos)
      << r.stdout << r.stderr;
}

// The same keys give the same bytes on stdout as the usual build: leaving at once, and leaving
// at the first question after the dependency check has run its lookups under the spinner.
TEST(StaticBuild, StartsAndLeavesAsTheUsualBuildDoes) {
  if (kStaticBin == nullptr) GTEST_SKIP() << "no static build in this configuration";
  const struct {
    const char* name;
    std::vector<std::string_view> keys;
    std::string_view waitFor;  // shown before the last key
  } kRuns[] = {
      {"esc at the main menu", {keys::kEsc}, ""},
      {"esc at the directory question", {keys::kEnter, keys::kEsc}, "Botların kurulacağı dizin"},
  };
  for (const auto& r : kRuns) {
    SCOPED_TRACE(r.name);
    const Outcome dynamic = session(TAVLON_BIN, r.keys, r.waitFor);
    const Outcome statik = session(kStaticBin, r.keys, r.waitFor);
    ASSERT_EQ(dynamic.exitCode, 0);
    ASSERT_EQ(statik.exitCode, 0);
    EXPECT_NE(statik.stdoutText.find("İyi günler dileriz!"), std::string::npos);
    EXPECT_EQ(statik.stdoutText, dynamic.stdoutText);
    EXPECT_EQ(statik.stderrText, "");
  }
}

}  // namespace
