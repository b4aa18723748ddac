// The watcher's state file and the processes it waits for.
#include "bot/watch_state.h"

#include <gtest/gtest.h>

TEST(WatchState, TextReadsBackAndAnythingElseIsRefused) {
  const WatchState crashed{4300, 987654, 2, 137, 1765900700};
  // Each field is one "key value" line in a fixed order; the start ticks are written here but left
  // out of the JSON below.
  const std::string text = stateText(crashed);
  EXPECT_EQ(text, "pid 4300\nstart 987654\nrestarts 2\nlast_exit 137\nlast_crash_at 1765900700\n");
  const auto back = parseState(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 4300);
  EXPECT_EQ(back->startTicks, 987654);
  EXPECT_EQ(back->restarts, 2);
  EXPECT_EQ(back->lastExit, 137);
  EXPECT_EQ(back->lastCrashAt, 1765900700);
  EXPECT_EQ(parseState(stateText(WatchState{7, 1, 0, std::nullopt, 0}))->lastExit, std::nullopt);

  // Refused: empty text, missing keys, a pid that is not a number or is 0, and negative restarts.
  for (const char* bad :
       {"", "pid 4300\n", "pid x\nstart 1\nrestarts 0\nlast_exit -\nlast_crash_at 0\n",
        "pid 0\nstart 1\nrestarts 0\nlast_exit -\nlast_crash_at 0\n",
        "pid 5\nstart 1\nrestarts -1\nlast_exit -\nlast_crash_at 0\n", "garbage"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseState(bad));
  }
  EXPECT_EQ(watchJson(std::nullopt), "null");
  // A last_crash_at of 0 comes out as null, like an absent exit.
  EXPECT_EQ(watchJson(WatchState{7, 1, 0, std::nullopt, 0}),
            R"({"pid":7,"restarts":0,"last_exit":null,"last_crash_at":null})");
  EXPECT_EQ(watchLine(WatchState{7, 1, 0, std::nullopt, 0}), "İzleyen: pid 7, 0 yeniden başlatma");
}
