// npm's version ranges (as the engines field of a package.json holds them) over Node.js release
// numbers, and the choice of the release to install for a set of ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A version as npm's semver reads it; build metadata is dropped, it takes no part in order.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  ///< prerelease identifiers, empty for a release
  bool operator==(const SemVer&) const = default;
};

/// "1.2.3", "v1.2.3-rc.1+build" (white space around it allowed); nullopt for anything else,
/// a leading zero or a part beyond 2^53 - 1 included.
std::optional<SemVer> parseSemVer(std::string_view text);
/// Negative, zero or positive as a sorts before, with or after b (prereleases before their
/// release, numeric identifiers before alphanumeric ones).
int compareSemVer(const SemVer& a, const SemVer& b);
/// "1.2.3" or "1.2.3-rc.1".
std::string semverText(const SemVer& v);

/// One primitive comparison of a range.
struct SemVerBound {
  enum class Op { Less, LessEqual, Greater, GreaterEqual, Equal } op = Op::Equal;
  SemVer version;
};
/// A range: alternatives (the parts between "||"), each met when all its bounds are; an
/// alternative with no bounds takes every version. nullopt: npm would reject the range.
using SemVerRange = std::vector<std::vector<SemVerBound>>;

/// Reads a range as npm does: comparators (<, <=, >, >=, =), ^, ~ (and ~>), x-ranges
/// (1.x, 1.2.*, *, ""), hyphen ranges (1.2 - 2) and alternatives joined by ||.
std::optional<SemVerRange> parseRange(std::string_view text);
/// True when v meets range; a prerelease meets it only where an alternative names a bound
/// with a prerelease of the same major.minor.patch, as npm's semver does by default.
bool satisfies(const SemVer& v, const SemVerRange& range);
/// The same on texts; false when either cannot be read.
bool satisfies(std::string_view version, std::string_view range);

/// True when text holds only what a range can: printable ASCII (space to '~'). A text with
/// anything else (a control or a bidirectional character, say) is no range, never shown as it is.
bool rangeCharacters(std::string_view text);

/// Of the released versions (prereleases and unreadable entries skipped), the newest of the
/// newest even major that meets every range; failing an even one, the newest that does.
/// nullopt when none meets them all or a range cannot be read.
std::optional<SemVer> chooseNodeVersion(const std::vector<std::string>& released,
                                        const std::vector<std::string>& ranges);
