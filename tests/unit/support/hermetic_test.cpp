// The test main's surroundings: no test of this binary sees the caller's screen sessions, HOME
// or lock folder.
#include "hermetic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testenv.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

bool inside(const std::string& path, const std::string& root) {
  return !root.empty() && path.rfind(root + "/", 0) == 0;
}

TEST(Hermetic, EveryTestHasFoldersOfItsOwn) {
  const std::string root = testenv::processRoot();
  ASSERT_FALSE(root.empty());
  EXPECT_NE(env("SCREENDIR"), testenv::callerScreenDir());
  for (const char* name : {"SCREENDIR", "HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME",
                           "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(inside(env(name), root)) << env(name) << " is not below " << root;
  }
  EXPECT_EQ(env("TAVLON_BOT"), "(unset)");
  // screen itself agrees: it lists the process's own, empty folder.
  EXPECT_EQ(testenv::callOutput({"screen", "-ls"}).find(testenv::callerScreenDir()),
            std::string::npos);
}

}  // namespace
