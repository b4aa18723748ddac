// Mount points below a folder, and emptying a folder without leaving its file system.
#include "sys/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "sys/fd.h"
#include "testenv.h"

namespace fs = std::filesystem;

// The table uses mountinfo layout with the mount point in the fifth field, and \040 and \134
// decode to a space and a backslash. Results keep table order. Matching goes by whole path
// component, so /srv/botx is not below /srv/bot. /srv/bot itself is not listed for /srv/bot.
TEST(Tree, MountPointsBelowAFolderFromTheMountTable) {
  const std::string kTable =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:5 / /srv/bot rw - tmpfs tmpfs rw\n"
      "31 30 0:6 / /srv/bot/node_modules/cache rw - tmpfs tmpfs rw\n"
      "32 22 8:1 /data /srv/bot\\040eski/with\\134slash rw - ext4 /dev/sda1 rw\n"
      "33 22 0:7 / /srv/botx rw - tmpfs tmpfs rw\n";
  struct {
    std::string dir;
    std::vector<std::string> below;
  } kCases[] = {
      {"/srv/bot", {"/srv/bot/node_modules/cache"}},  // its own mount is not below it
      {"/srv/bot eski", {"/srv/bot eski/with\\slash"}},
      {"/srv",
       {"/srv/bot", "/srv/bot/node_modules/cache", "/srv/bot eski/with\\slash", "/srv/botx"}},
      {"/", {"/srv/bot", "/srv/bot/node_modules/cache", "/srv/bot eski/with\\slash", "/srv/botx"}},
      {"/home", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(platform::mountPointsBelow(kTable, c.dir), c.below);
  }
}

namespace {

// Opens the path as a directory with close-on-exec, and OwnedFd holds the descriptor.
platform::OwnedFd openFolder(const std::string& dir) {
  return platform::OwnedFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// A 400-level chain of "d" folders ends in a file and a symlink to an outside folder, and a second
// link sits at the top. The kept file outside proves that removal unlinks the links without
// descending into them.
TEST(Tree, EmptiesADeepFolderAndNeverFollowsLinks) {
  testenv::TempDir tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside + "/inner");
  ASSERT_TRUE(testenv::writeFile(outside + "/inner/keep", "x"));
  const std::string dir = tmp / "dir";
  std::string deep = dir;
  for (int i = 0; i < 400; ++i) deep += "/d";
  fs::create_directories(deep);
  ASSERT_TRUE(testenv::writeFile(deep + "/file", "x"));
  fs::create_directory_symlink(outside, deep + "/link");
  fs::create_directory_symlink(outside, dir + "/link");
  // Write permission is taken from dir/d while everything below it must still be removed.
  ASSERT_EQ(::chmod((dir + "/d").c_str(), 0500), 0);  // root may still remove below it

  // One descriptor serves the look and then the removal.
  const platform::OwnedFd fd = openFolder(dir);
  // Both calls use the same descriptor: the check finds no other file system, and emptyDirectory
  // reports no failure. The folder itself is kept and ends up empty.
  EXPECT_FALSE(platform::findOtherFileSystem(fd.get(), dir));
  EXPECT_EQ(platform::holdsNothing(fd.get()), false);
  EXPECT_FALSE(platform::emptyDirectory(fd.get(), dir));
  EXPECT_EQ(platform::holdsNothing(fd.get()), true);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(testenv::readFile(outside + "/inner/keep"), "x");
}

// The descriptor is opened before the rename, and then a symlink to an outside folder takes the
// old name. Emptying through the descriptor clears the moved folder and leaves the outside file
// untouched, even though the path now points elsewhere.
TEST(Tree, EmptiesTheFolderOpenedWhateverIsPutAtItsName) {
  testenv::TempDir tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside + "/sub");
  ASSERT_TRUE(testenv::writeFile(outside + "/sub/keep", "x"));
  const std::string dir = tmp / "dir";
  fs::create_directories(dir + "/sub");
  ASSERT_TRUE(testenv::writeFile(dir + "/sub/file", "x"));
  const platform::OwnedFd fd = openFolder(dir);
  fs::rename(dir, tmp / "moved");
  fs::create_directory_symlink(outside, dir);

  EXPECT_FALSE(platform::emptyDirectory(fd.get(), dir));
  EXPECT_TRUE(fs::is_empty(tmp / "moved"));
  EXPECT_EQ(testenv::readFile(outside + "/sub/keep"), "x");
}
