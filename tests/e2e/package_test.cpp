// The check that make deb runs on the package it built: a package whose Depends miss a library
// that its program loads is refused, so none can install on a server where it cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sys/spawn.h"
#include "testenv.h"

namespace {

// A package holding the built program, with the given Depends line (none when empty).
std::string buildPackage(const testenv::TempDir& tmp, const std::string& depends) {
  const std::string root = tmp / "root";
  std::filesystem::create_directories(root + "/DEBIAN");
  std::filesystem::create_directories(root + "/usr/bin");
  std::filesystem::copy_file(TAVLON_BIN, root + "/usr/bin/tavlon");
  std::string control =
      "Package: tavlon\nVersion: 0.1.0-1\nArchitecture: amd64\n"
      "Maintainer: tavlon maintainers <tavlon@tembiroz.example>\n"
      "Description: test package\n test package\n";
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  testenv::writeFile(root + "/DEBIAN/control", control);
  const std::string deb = tmp / "tavlon.deb";
  const runResult built = run({"dpkg-deb", "-Znone", "--root-owner-group", "--build", root, deb});
  EXPECT_TRUE(built.ok) << built.stderr;
  return deb;
}

TEST(PackageCheck, RefusesDependsThatMissALoadedLibrary) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitizer build loads the sanitizers' libraries, which no package names";
#endif
  if (!commandExists("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  const struct {
    const char* depends;
    const char* refusal;  // in the check's error output; empty: accepted
  } kCases[] = {
      {"", "has no Depends line"},
      {"libc6, libtinfo6, libutf8proc2", "lacks libfyaml0"},
      {"libc6, libfyaml0-dev, libtinfo6, libutf8proc2 (>= 1.3)", "lacks libfyaml0"},
      {"libc6 (>= 2.35), libfyaml0 (>= 0.7.12), libtinfo6 (>= 6), libutf8proc2 (>= 1.3)", ""},
      {"libc6, libfoo | libfyaml0, libtinfo6, libutf8proc2", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depends);
    testenv::TempDir tmp;
    const std::string deb = buildPackage(tmp, c.depends);
    const runResult r = run({std::string(TAVLON_SOURCE_DIR) + "/scripts/check-deb", deb}, {},
                            {{"LINTIAN", "/nonexistent/lintian"}});
    if (*c.refusal == '\0') {
      EXPECT_TRUE(r.ok) << r.stdout << r.stderr;
    } else {
      EXPECT_FALSE(r.ok) << r.stdout;
      EXPECT_NE(r.stderr.find(c.refusal), std::string::npos) << r.stderr;
    }
  }
}

}  // namespace
