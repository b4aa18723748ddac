// Whole files replaced in one step: what the new file keeps of the one it replaces.
#include "sys/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "sys/fd.h"
#include "testenv.h"

// Runs only with effective uid 0, since chown to another user needs root. Each way of replacing is
// tried twice: once on a file handed to uid and gid 65534, and once on a name that has no file
// yet.
TEST(File, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  testenv::TempDir tmp;
  // Opened once, before the table. replaceFileAt writes relative to this descriptor, while
  // replaceFile goes by path. Both lambdas capture tmp and held by reference.
  const platform::OwnedFd held(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const struct {
    const char* name;
    std::function<std::optional<std::string>(const std::string& name)> replace;
  } kWays[] = {
      {"by path",
       [&](const std::string& name) {
         return platform::replaceFile(tmp.path(), tmp / name, "yeni\n", 0600);
       }},
      {"below a held folder",
       [&](const std::string& name) {
         return platform::replaceFileAt(held.get(), name, tmp / name, "yeni\n", 0600);
       }},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string path = tmp / way.name;
    ASSERT_TRUE(testenv::writeFile(path, "eski\n"));
    // Owner and group are moved away from the caller first, so the checks below can only pass if
    // the replacement took them from the file it replaced.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(way.replace(way.name), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mode given to the replace is what the new file gets, whatever the old file had.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testenv::readFile(path), "yeni\n");
    // A new file is the caller's.
    const std::string fresh = path + ".yeni";
    EXPECT_EQ(way.replace(std::string(way.name) + ".yeni"), std::nullopt);
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}
