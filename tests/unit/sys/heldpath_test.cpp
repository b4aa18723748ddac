// Walking a path without following links, and the descriptors the walk holds.
#include "sys/heldpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sys/file.h"
#include "testenv.h"

namespace fs = std::filesystem;

// Accepts only absolute paths. Repeated slashes, "." and a trailing slash are dropped. Names
// beginning with '-' or holding spaces pass unchanged. Any "..", an embedded NUL or a
// 300-character name refuses the whole path.
TEST(HeldPath, ComponentsOfAnAbsolutePath) {
  const std::string longName(300, 'a');
  struct {
    std::string path;
    std::optional<std::vector<std::string>> parts;
  } kCases[] = {
      {"/srv/bot", std::vector<std::string>{"srv", "bot"}},
      {"//srv/./bot/", std::vector<std::string>{"srv", "bot"}},
      {"/", std::vector<std::string>{}},
      {"/srv/-x/ a b", std::vector<std::string>{"srv", "-x", " a b"}},
      {"srv/bot", std::nullopt},
      {"", std::nullopt},
      {"/srv/../etc", std::nullopt},
      {"/srv/bot/..", std::nullopt},
      {std::string("/srv/b\0t", 8), std::nullopt},
      {"/srv/" + longName, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(platform::pathComponents(c.path, error), c.parts);
    // An error text is set exactly when no components come back.
    EXPECT_EQ(error.empty(), c.parts.has_value()) << error;
  }
}

// Builds real/bot/sub and a regular file real/file. It adds two directory links: tmp/link to real
// by absolute path, and real/botlink to real/bot.
class Walk : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "real/bot/sub");
    fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
    fs::create_directory_symlink(tmp_ / "real/bot", tmp_ / "real/botlink");
    ASSERT_TRUE(testenv::writeFile(tmp_ / "real/file", "x"));
  }
  testenv::TempDir tmp_;
};

// Links in the parent components are resolved, but the last name is kept as written, even when it
// is a link. Parts that do not exist, or that lie below a file, are appended unchanged:
// real/file/bot comes back as is.
TEST_F(Walk, ResolvesTheTrustedLinksAboveAndKeepsTheLastName) {
  const std::string real = tmp_ / "real";
  fs::create_directory_symlink("real/../real", tmp_ / "relative");
  // Links that someone else may have put there are not followed; in a sticky folder, ours are.
  for (const auto& [folder, mode] : {std::pair{"open", 0777}, {"sticky", 01777}}) {
    // chmod after creation sets the exact bits whatever the umask stripped. "open" gets 0777 and
    // "sticky" 01777, and each holds a link to real.
    fs::create_directory(tmp_ / folder);
    ASSERT_EQ(::chmod((tmp_ / folder).c_str(), mode), 0);
    fs::create_directory_symlink(real, tmp_ / folder + "/link");
  }
  struct {
    std::string path;
    std::optional<std::string> resolved;
  } kCases[] = {
      {tmp_ / "link/bot", real + "/bot"},
      {tmp_ / "link/botlink", real + "/botlink"},
      {tmp_ / "link", tmp_ / "link"},
      {tmp_ / "link/new/deeper/bot", real + "/new/deeper/bot"},
      {tmp_ / "relative/bot", real + "/bot"},
      {real + "/file/bot", real + "/file/bot"},
      {tmp_ / "sticky/link/bot", real + "/bot"},
      {tmp_ / "open/link/bot", std::nullopt},
      {"/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(platform::resolveParents(c.path, error), c.resolved) << error;
  }
  std::string error;
  // Repeated outside the table to check the error text, which names the refused link itself rather
  // than the whole path.
  EXPECT_FALSE(platform::resolveParents(tmp_ / "open/link/bot", error));
  EXPECT_EQ(error, tmp_ / "open/link" +
                       ": başka kullanıcıların da yazabildiği bir dizindeki sembolik bağlantı "
                       "izlenmez");
}

// Unlike resolveParents, holdPath refuses every link above the last name, even one of ours
// (tmp/link/bot), and refuses "..". basePath is the deepest existing folder reached, and rest is
// what remains below it. dir is valid only when the last entry is an existing folder; a link as
// the last entry is held but not opened.
TEST_F(Walk, HoldsWhatItReachesAndRefusesLinksOnTheWay) {
  const std::string real = tmp_ / "real";
  struct {
    std::string path;
    bool held, exists, folder;
    std::string basePath, rest;
  } kCases[] = {
      {real + "/bot", true, true, true, real, "bot"},
      {real + "/bot/sub/", true, true, true, real + "/bot", "sub"},
      {real + "/file", true, true, false, real, "file"},
      {real + "/botlink", true, true, false, real, "botlink"},  // the link is the entry
      {real + "/new", true, false, false, real, "new"},
      {real + "/new/deeper/bot", true, false, false, real, "new/deeper/bot"},
      {real + "/file/bot", true, false, false, real, "file/bot"},  // git says what is wrong
      {tmp_ / "link/bot", false, false, false, "", ""},
      {real + "/botlink/sub", false, false, false, "", ""},
      {real + "/bot/../bot", false, false, false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const auto held = platform::holdPath(c.path, error);
    ASSERT_EQ(held.has_value(), c.held) << error;
    // The other fields mean something only for a held path.
    if (!held) continue;
    EXPECT_EQ(held->exists, c.exists);
    EXPECT_EQ(held->dir.valid(), c.folder);
    EXPECT_EQ(held->basePath, c.basePath);
    EXPECT_EQ(held->rest, c.rest);
    // Nothing changed since the walk, so the held state must still match the names.
    EXPECT_TRUE(platform::stillHeld(*held));
  }
  std::string error;
  EXPECT_FALSE(platform::holdPath(real + "/botlink/sub", error));
  EXPECT_EQ(error, real +
                       "/botlink bir sembolik bağlantı; kurulum yolu denetlenirken değişmiş "
                       "olabilir");
}

// real/bot is held, then real is exchanged with swap, a link to victim. After that, the name real
// leads into victim, and the folder that was found is now named swap.
TEST_F(Walk, TheHeldFolderStaysTheOneFoundWhenItsParentIsSwapped) {
  const std::string real = tmp_ / "real";
  fs::create_directories(tmp_ / "victim/bot");
  ASSERT_TRUE(testenv::writeFile(tmp_ / "victim/bot/sentinel", "x"));
  fs::create_directory_symlink(tmp_ / "victim", tmp_ / "swap");
  std::string error;
  const auto held = platform::holdPath(real + "/bot", error);
  ASSERT_TRUE(held) << error;
  ASSERT_EQ(platform::exchangePaths(real, tmp_ / "swap"), std::nullopt);

  // stillHeld notices that the names no longer lead to the held folder.
  EXPECT_FALSE(platform::stillHeld(*held));
  // Written through the held folder: it lands in the folder found, now under the new name.
  EXPECT_EQ(platform::replaceFileAt(held->dir.get(), "note", real + "/bot/note", "y", 0600),
            std::nullopt);
  EXPECT_EQ(testenv::readFile(tmp_ / "swap/bot/note"), "y");
  // Nothing was written through the swapped name: victim/bot still holds only its sentinel.
  EXPECT_EQ(testenv::entries(tmp_ / "victim/bot"), std::vector<std::string>{"sentinel"});
}

// A path is owned only when no link is followed where others could have placed it, and nothing on
// the way is writable by others or belongs to another uid. Group write counts: the 0775 folder
// "open" refuses open/x, and the reason names "open", not x.
TEST_F(Walk, OwnedOnlyWhereNobodyElseCanHaveChangedAnythingOnTheWay) {
  const std::string real = tmp_ / "real";
  const bool asRoot = ::geteuid() == 0;
  fs::create_directories(tmp_ / "open/x");
  ASSERT_EQ(::chmod((tmp_ / "open").c_str(), 0775), 0);
  fs::create_directory_symlink(real, tmp_ / "open/link");
  ASSERT_TRUE(testenv::writeFile(real + "/writable", "x"));
  ASSERT_EQ(::chmod((real + "/writable").c_str(), 0646), 0);
  fs::create_directories(tmp_ / "sticky/ours");
  ASSERT_EQ(::chmod((tmp_ / "sticky").c_str(), 01777), 0);
  // Handing entries to uid 12345 needs root, so these entries, and the table rows marked
  // needsRoot, exist only then.
  if (asRoot) {
    fs::create_directories(tmp_ / "sticky/theirs");
    fs::create_directories(tmp_ / "theirs/x");
    ASSERT_EQ(::chown((tmp_ / "sticky/theirs").c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chown((tmp_ / "theirs").c_str(), 12345, 12345), 0);
  }
  struct {
    std::string path;
    std::string reason;  // empty: owned
    bool needsRoot = false;
  } kCases[] = {
      {real + "/bot/sub", ""},
      {real + "/file", ""},
      {tmp_ / "link/bot", ""},  // a link of ours above is followed
      {tmp_ / "sticky/ours", ""},
      {real + "/botlink", real + "/botlink bir sembolik bağlantı"},
      {tmp_ / "open/link/bot",
       tmp_ / "open/link: başka kullanıcıların da yazabildiği bir dizindeki sembolik bağlantı "
              "izlenmez"},
      {real + "/none/bin", real + "/none/bin bulunamadı"},
      {real + "/file/x", real + "/file bir dizin değil"},
      {real + "/writable", real + "/writable: başka kullanıcılar da yazabiliyor"},
      {tmp_ / "open/x", tmp_ / "open: başka kullanıcılar da yazabiliyor"},
      {tmp_ / "sticky/theirs", tmp_ / "sticky/theirs: başka bir kullanıcının (uid 12345)", true},
      {tmp_ / "theirs/x", tmp_ / "theirs: başka bir kullanıcının (uid 12345)", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Rows marked needsRoot name entries that were never created without root.
    if (c.needsRoot && !asRoot) continue;
    struct stat entry {};
    const auto reason = platform::notOwnedReason(c.path, entry);
    EXPECT_EQ(reason.value_or(""), c.reason);
    // entry starts zeroed and is filled only for an owned path, so a nonzero inode shows it was
    // written.
    EXPECT_EQ(entry.st_ino != 0, !reason);
  }
}
