// Copies into a held folder: what stands in the way is removed, and nothing is followed there.
#include "sys/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sys/fd.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Copy, AFolderWithItsLinksInPlaceOfATrackedFolderAndALinkOnTheWay) {
  testenv::TempDir tmp;
  const std::string from = tmp / "from", to = tmp / "to", outside = tmp / "outside";
  fs::create_directories(from + "/repo/sub");
  fs::create_directories(outside);
  ASSERT_TRUE(testenv::writeFile(from + "/repo/sub/a.txt", "a\n"));
  ASSERT_EQ(::chmod((from + "/repo/sub/a.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((from + "/repo/sub").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (from + "/repo/passwd").c_str()), 0);
  ASSERT_EQ(::mkfifo((from + "/repo/fifo").c_str(), 0600), 0);
  fs::create_directories(from + "/yol");
  ASSERT_TRUE(testenv::writeFile(from + "/yol/b.txt", "b\n"));
  // Where they land: a tracked folder with files of its own, and a link to a folder outside.
  fs::create_directories(to + "/repo/eski");
  ASSERT_TRUE(testenv::writeFile(to + "/repo/eski/x", "x"));
  ASSERT_EQ(::symlink(outside.c_str(), (to + "/yol").c_str()), 0);
  const platform::OwnedFd held(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  platform::Placed placed = platform::placeCopy(from + "/repo", held.get(), to, "repo");
  EXPECT_FALSE(placed.fault);
  EXPECT_EQ(placed.replaced, std::vector<std::string>{"repo"});
  placed = platform::placeCopy(from + "/yol/b.txt", held.get(), to, "yol/b.txt");
  EXPECT_FALSE(placed.fault);
  EXPECT_EQ(placed.replaced, std::vector<std::string>{"yol"});

  EXPECT_EQ(testenv::entries(to + "/repo"), (std::vector<std::string>{"passwd", "sub"}));
  EXPECT_EQ(testenv::readFile(to + "/repo/sub/a.txt"), "a\n");
  EXPECT_EQ(modeOf(to + "/repo/sub/a.txt"), 0640u);
  EXPECT_EQ(modeOf(to + "/repo/sub"), 0750u);
  EXPECT_EQ(fs::read_symlink(to + "/repo/passwd"), "/etc/passwd");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(to + "/yol")));
  EXPECT_EQ(testenv::readFile(to + "/yol/b.txt"), "b\n");
  EXPECT_TRUE(testenv::entries(outside).empty());

  // A source that is gone is a fault naming it; nothing was removed for it.
  placed = platform::placeCopy(from + "/yok", held.get(), to, "repo/sub/a.txt");
  ASSERT_TRUE(placed.fault);
  EXPECT_EQ(placed.fault->path, from + "/yok");
}
