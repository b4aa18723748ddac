// Reading what a bot needs of Node.js: its package.json, its dependencies' specs, npm view's
// answers and the machine's architecture.
#include "install/nodeneed.h"

#include <gtest/gtest.h>

// parseManifest keeps the dependencies in the order the manifest lists them, scoped names whole,
// and only engines.node becomes the engine; the npm engine beside it is dropped.
TEST(NodeNeed, ReadsTheEngineAndTheDependenciesOfAManifest) {
  // Tabs and all else JSON allows that YAML does not.
  const ManifestRead read = parseManifest(
      "{\n\t\"name\": \"bot\",\n\t\"engines\": {\"node\": \">=18\", \"npm\": \">=9\"},\n"
      "\t\"dependencies\": {\"mineflayer\": \"^4.20.0\", \"@scope/pkg\": \"~1.2\"}\n}\n");
  // Stops here on a failed read, so the field checks below never run on a manifest that was not
  // filled.
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.manifest.engine, ">=18");
  EXPECT_EQ(read.manifest.dependencies, (std::vector<std::pair<std::string, std::string>>{
                                            {"mineflayer", "^4.20.0"}, {"@scope/pkg", "~1.2"}}));
  // An engines value that is not an object gives an empty engine.
  EXPECT_EQ(parseManifest(R"({"name":"bot","engines":["node"]})").manifest.engine, "");
  // Each of these sets error: no text, a top-level array, an unclosed object, dependencies that
  // are not an object, and a dependency spec that is not a string.
  for (const char* bad :
       {"", "[1]", "{", R"({"dependencies":[]})", R"({"dependencies":{"a":1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(parseManifest(bad).error);
  }
}

// registryArgument builds the package@spec argument for npm view, or nothing for a spec that
// points outside the registry or a name npm could misread. An empty spec gives the bare name, and
// an npm: alias names its target: alias with npm:real@^2 gives real@^2, the alias key dropped.
TEST(NodeNeed, AsksTheRegistryOnlyAboutRegistryPackages) {
  struct {
    const char* name;
    const char* wanted;
    const char* want;  // nullptr: not from the registry
  } kCases[] = {
      {"mineflayer", "^4.20.0", "mineflayer@^4.20.0"},
      {"mineflayer", "", "mineflayer"},
      {"mineflayer", "latest", "mineflayer@latest"},
      {"@scope/pkg", ">=1 <2", "@scope/pkg@>=1 <2"},
      {"alias", "npm:real@^2", "real@^2"},
      {"alias", "npm:@s/real", "@s/real"},
      {"x", "git+https://example.org/x.git", nullptr},
      {"x", "github:user/x", nullptr},
      {"x", "user/x", nullptr},
      {"x", "file:../x", nullptr},
      {"x", "./x", nullptr},
      {"x", "x-1.0.0.tgz", nullptr},
      {"x", "https://example.org/x.tgz", nullptr},
      // A name that npm would read as an option, or that it never publishes.
      {"--registry=http://example.org", "^1", nullptr},
      {"-x", "^1", nullptr},
      {".x", "^1", nullptr},
      {"a b", "^1", nullptr},
      {"@scope", "^1", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.wanted);
    const auto got = registryArgument(c.name, c.wanted);
    // value_or puts a present and an absent result into one comparison, with a nullptr want mapped
    // to the same marker.
    EXPECT_EQ(got.value_or("(none)"), c.want ? c.want : "(none)");
  }
}

// newestEngine compares versions, not positions: in the first case 4.39.0 sits in the middle, and
// its >=22 wins over the last entry's >=21. A bare string entry is a version with no engine, so it
// decides only when it is the newest. Empty text or an empty list gives nullopt, while a newest
// version with no node engine, or an error object, gives an empty string.
TEST(NodeNeed, TakesTheEngineOfTheNewestVersionNpmViewLists) {
  struct {
    const char* json;
    std::optional<std::string> want;
  } kCases[] = {
      {R"([{"version":"4.37.0","engines":{"node":">=20"}},{"version":"4.39.0","engines":)"
       R"({"node":">=22"}},{"version":"4.38.0","engines":{"node":">=21"}}])",
       ">=22"},
      {R"({"version":"1.0.0","engines":{"node":"^18 || ^20"}})", "^18 || ^20"},
      {R"("1.0.0")", ""},
      {R"([{"version":"1.0.0"},"1.1.0"])", ""},
      {R"([{"version":"2.0.0","engines":{"node":">=22"}},"1.1.0"])", ">=22"},
      {R"({"version":"1.0.0","engines":{"npm":">=9"}})", ""},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"({"error":{"code":"E404"}})", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(newestEngine(c.json), c.want);
  }
  // parseVersionList takes an array or a single string, and gives nullopt for an object.
  EXPECT_EQ(parseVersionList(R"(["0.8.6","22.12.0"])"),
            (std::vector<std::string>{"0.8.6", "22.12.0"}));
  EXPECT_EQ(parseVersionList(R"("22.12.0")"), std::vector<std::string>{"22.12.0"});
  EXPECT_EQ(parseVersionList("{}"), std::nullopt);
}

// nodeArch maps a uname machine name to the architecture name of Node.js release files: x86_64
// becomes x64, aarch64 becomes arm64, three pass unchanged, and any other gives nullopt.
TEST(NodeNeed, NamesThePackageOfEachArchitectureNodePublishes) {
  struct {
    const char* machine;
    const char* want;
  } kCases[] = {{"x86_64", "x64"},      {"aarch64", "arm64"}, {"armv7l", "armv7l"},
                {"ppc64le", "ppc64le"}, {"s390x", "s390x"},   {"i686", nullptr},
                {"mips64", nullptr},    {"riscv64", nullptr}, {"", nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(nodeArch(c.machine).value_or("(none)"), c.want ? c.want : "(none)");
  }
  // rangesText joins with a comma and a space and drops a repeat, keeping >=18 where it first
  // appears.
  EXPECT_EQ(rangesText({">=18", ">=22", ">=18", "^22 || ^24"}), ">=18, >=22, ^22 || ^24");
}
