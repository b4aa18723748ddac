// npm's range syntax over Node.js versions, and the release chosen for a set of ranges.
#include "install/noderange.h"

#include <gtest/gtest.h>

TEST(NodeRange, SatisfiesAsNpmDecides) {
  struct {
    const char* range;
    const char* version;
    bool want;
  } kCases[] = {
      // Plain comparators, white space after the operator, a leading v or = on the version.
      {">=22", "22.0.0", true},
      {">=22", "21.7.3", false},
      {">= 22.1", "v22.1.0", true},
      {">18.20.4", "18.20.4", false},
      {"<=18.20.4", "18.20.4", true},
      {"=18.20.4", "18.20.4", true},
      {"v18.20.4", "18.20.5", false},
      {">=18.0.0 <19.0.0", "18.20.4", true},
      {">=18.0.0 <19.0.0", "19.0.0", false},
      // x-ranges: a partial version is every version it leaves open.
      {"18", "18.99.0", true},
      {"18.x", "19.0.0", false},
      {"18.2.*", "18.2.9", true},
      {"*", "0.0.1", true},
      {"", "26.0.0", true},
      {"x", "4.0.0", true},
      {">18", "18.9.9", false},
      {">18", "19.0.0", true},
      {">18.1", "18.1.9", false},
      {">18.1", "18.2.0", true},
      {"<18", "17.99.99", true},
      {"<18", "18.0.0", false},
      {"<=18", "18.99.0", true},
      {"<=18.1", "18.2.0", false},
      {"<*", "1.0.0", false},
      {">*", "1.0.0", false},
      {">=*", "1.0.0", true},
      // Tilde: patch updates, or minor ones when only the major is given.
      {"~18.2.3", "18.2.9", true},
      {"~18.2.3", "18.3.0", false},
      {"~18.2.3", "18.2.2", false},
      {"~18", "18.9.0", true},
      {"~>18.2", "18.2.0", true},
      {"~ 18.2", "18.3.0", false},
      // Caret: nothing that changes the leftmost non-zero part.
      {"^18.2.3", "18.99.0", true},
      {"^18.2.3", "19.0.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {"^0.x", "0.9.0", true},
      {"^1.2.x", "1.9.0", true},
      // Hyphen ranges: a partial upper end takes all it leaves open, a partial lower end is zero.
      {"18.2.3 - 20.1.0", "20.1.0", true},
      {"18.2.3 - 20.1.0", "20.1.1", false},
      {"18.2 - 20", "20.99.0", true},
      {"18.2 - 20", "21.0.0", false},
      {"18.2 - 20", "18.1.9", false},
      {"18.2.3 - 20.1", "20.1.7", true},
      // Alternatives.
      {"^18.17 || >=20.5", "18.20.4", true},
      {"^18.17 || >=20.5", "19.0.0", false},
      {"^18.17 || >=20.5", "20.5.0", true},
      {"^18.17 || >=20.5", "20.4.0", false},
      {"^14 || ^16 || ^18", "18.0.0", true},
      {"18 ||", "26.0.0", true},
      // Prereleases pass only beside a prerelease bound of the same release.
      {">=22", "23.0.0-pre", false},
      {">=22.0.0-rc.1", "22.0.0-rc.2", true},
      {">=22.0.0-rc.1", "22.1.0-rc.1", false},
      {">=22.0.0-rc.1", "22.0.0", true},
      {"^22.0.0-rc.1", "22.0.0-beta", false},
      {"*", "22.0.0-rc.1", false},
      // Build metadata takes no part.
      {"=22.1.0+b7", "22.1.0", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.range) + " / " + c.version);
    EXPECT_EQ(satisfies(c.version, c.range), c.want);
  }
}

TEST(NodeRange, RefusesWhatNpmRefuses) {
  for (const char* range : {">=22 foo", "~<22", ">22<23", "1.2.3 -", "01.2", "1.2.3.4", "=>1",
                            "1.2-beta", "^", "1.2.3 - 2 - 3", ">=9007199254740992"}) {
    SCOPED_TRACE(range);
    EXPECT_FALSE(parseRange(range));
  }
  for (const char* version : {"", "22", "22.1", "v22.x.0", "=22.0.0", "22.0.0-01", "22.0.0-"}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(parseSemVer(version));
  }
}

TEST(NodeRange, OrdersPrereleasesAsSemverDoes) {
  const char* kOrder[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                          "1.10.0",      "2.0.0"};
  for (std::size_t k = 0; k + 1 < std::size(kOrder); ++k) {
    SCOPED_TRACE(kOrder[k]);
    EXPECT_LT(compareSemVer(*parseSemVer(kOrder[k]), *parseSemVer(kOrder[k + 1])), 0);
    EXPECT_GT(compareSemVer(*parseSemVer(kOrder[k + 1]), *parseSemVer(kOrder[k])), 0);
  }
  EXPECT_EQ(compareSemVer(*parseSemVer("v1.2.3+a"), *parseSemVer("1.2.3+b")), 0);
  EXPECT_EQ(semverText(*parseSemVer(" v22.0.0-rc.1+x ")), "22.0.0-rc.1");
}

TEST(NodeRange, ChoosesTheNewestOfTheNewestEvenMajor) {
  const std::vector<std::string> kReleased = {"18.20.4",       "20.19.0", "22.11.0",
                                              "22.12.0",       "23.9.0",  "24.0.0-rc.1",
                                              "not-a-version", "22.9.0",  "21.7.3"};
  struct {
    std::vector<std::string> ranges;
    const char* want;  // empty: none
  } kCases[] = {
      {{">=22"}, "22.12.0"},
      {{">=18", ">=20 <22"}, "20.19.0"},
      {{"^18 || ^20"}, "20.19.0"},
      {{">=22 <22.10"}, "22.9.0"},
      // No even major left: the newest that meets them.
      {{">=21 <22"}, "21.7.3"},
      {{">=23"}, "23.9.0"},
      {{">=25"}, ""},
      {{">=22", "<20"}, ""},
      {{">=22", "not a range"}, ""},
      {{}, "22.12.0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.ranges));
    const auto got = chooseNodeVersion(kReleased, c.ranges);
    EXPECT_EQ(got ? semverText(*got) : "", c.want);
  }
}
