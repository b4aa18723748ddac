// The check that make deb runs on the package it built: a package whose Depends miss a library
// that its program loads is refused, so none can install on a server where it cannot start.
// The manual pages that make install and the package carry, and make uninstall, which removes
// what make install recorded and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sys/spawn.h"
#include "testenv.h"

namespace fs = std::filesystem;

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
    if (!commandExists("lexgrog")) continue;  // man-db's, which lintian brings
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

// Both pages read cleanly with groff's strictest warnings, without preconv (the pages are
// ASCII, their other characters groff escapes), show the menu's Turkish names as such and give
// mandb a name line.
TEST(ManualPages, RenderWithoutWarningsInBothLanguages) {
  if (!commandExists("groff")) GTEST_SKIP() << "groff is not installed";
  for (const char* lang : {"en", "tr"}) {
    SCOPED_TRACE(lang);
    const std::string page = std::string(TAVLON_BUILD_DIR) + "/doc/" + lang + "/tavlon.1.gz";
    const runResult text = run(
        {"sh", "-c", "gzip -dc \"$1\" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -P-cbou", "sh", page});
    EXPECT_TRUE(text.ok) << text.stderr;
    EXPECT_EQ(text.stderr, "");
    for (const char* name : {"1. Bot Oluşturma İşlemleri", "2. Wiki / Yardım", "3. Çıkış"}) {
      EXPECT_NE(text.stdout.find(name), std::string::npos) << name;
    }
    const runResult ascii =
        run({"sh", "-c", "gzip -dc \"$1\" | LC_ALL=C grep -c '[^ -~]'", "sh", page});
    EXPECT_EQ(ascii.stdout, "0\n");  // no line with a byte outside printable ASCII

    if (!commandExists("lexgrog")) continue;  // man-db's, which lintian brings
    testenv::TempDir tmp;
    const runResult whatis = run(
        {"sh", "-c", "gzip -dc \"$1\" > \"$2\" && lexgrog \"$2\"", "sh", page, tmp / "tavlon.1"});
    EXPECT_NE(whatis.stdout.find(": \"tavlon - "), std::string::npos) << whatis.stdout;
  }
}

std::string sha256(const std::string& path) {
  const runResult r = run({"sha256sum", path});
  EXPECT_TRUE(r.ok) << r.stderr;
  return r.stdout.substr(0, r.stdout.find(' '));
}

runResult uninstall(const testenv::TempDir& tmp) {
  return run({std::string(TAVLON_SOURCE_DIR) + "/scripts/local-install", "uninstall"}, {},
             {{"BUILD_INSTALL", tmp / "build"}});
}

TEST(LocalInstall, UninstallRemovesWhatWasRecordedAndKeepsWhatChanged) {
  testenv::TempDir tmp;
  // Nothing recorded (no make install, or make clean since): nothing removed, and why.
  const runResult none = uninstall(tmp);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.stderr.find("nothing to remove"), std::string::npos) << none.stderr;

  // As make install leaves it: two files and the folders it created, one of which another
  // program uses meanwhile; one file changed after it was installed.
  const std::string prefix = tmp / "opt/tavlon";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share/man/man1");
  fs::create_directories(tmp / "build");
  const std::string program = prefix + "/bin/tavlon", page = prefix + "/share/man/man1/tavlon.1.gz";
  ASSERT_TRUE(testenv::writeFile(program, "program"));
  ASSERT_TRUE(testenv::writeFile(page, "page"));
  ASSERT_TRUE(testenv::writeFile(
      tmp / "build/installed-files",
      sha256(program) + "  " + program + "\n" + sha256(page) + "  " + page + "\n"));
  ASSERT_TRUE(testenv::writeFile(tmp / "build/installed-dirs",
                                 prefix + "/share/man/man1\n" + prefix + "/share/man\n" + prefix +
                                     "/share\n" + prefix + "/bin\n" + prefix + "\n"));
  ASSERT_TRUE(testenv::writeFile(prefix + "/bin/other", "another program's"));
  ASSERT_TRUE(testenv::writeFile(page, "page, edited"));

  const runResult changed = uninstall(tmp);
  EXPECT_EQ(changed.exitCode, 1) << changed.stdout;
  EXPECT_NE(changed.stderr.find(page + " changed since"), std::string::npos) << changed.stderr;
  EXPECT_FALSE(fs::exists(program));
  EXPECT_TRUE(fs::exists(page));
  EXPECT_TRUE(fs::exists(prefix + "/bin/other"));

  // The changed file, taken away by hand: the rest goes, and the record with it.
  fs::remove(page);
  fs::remove(prefix + "/bin/other");
  const runResult rest = uninstall(tmp);
  EXPECT_TRUE(rest.ok) << rest.stdout << rest.stderr;
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_TRUE(fs::exists(tmp / "opt"));  // there before the install
  EXPECT_FALSE(fs::exists(tmp / "build/installed-files"));
}

}  // namespace
