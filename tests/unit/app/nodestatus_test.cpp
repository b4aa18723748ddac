// The Node.js rows of status, from the record kept with the bot.
#include "app/nodestatus.h"

#include <gtest/gtest.h>

#include "testenv.h"

TEST(NodeStatus, TheKeptNeedIsShownOnlyWhereItCanBeRanges) {
  testenv::TempDir dir;
  ASSERT_TRUE(testenv::writeFile(dir / ".tavlon-node",
                                 "node: system\nknown: yes\nrequired: >=18\nrequired: ^20\n"));
  const std::string need = nodeStatusLines(gatherNodeStatus(dir.path()))[1];
  EXPECT_EQ(need.rfind("         istenen: >=18, ^20 (", 0), 0u) << need;
  // An edited record: a bidirectional control, an escape sequence, a bell.
  ASSERT_TRUE(testenv::writeFile(
      dir / ".tavlon-node",
      "node: system\nknown: yes\nrequired: >=18\nrequired: \u202e>=1\x1b[2J\a\n"));
  const NodeStatus node = gatherNodeStatus(dir.path());
  EXPECT_EQ(node.required, std::nullopt);
  EXPECT_EQ(nodeStatusLines(node)[1], "         istenen: bilinmiyor");
}
