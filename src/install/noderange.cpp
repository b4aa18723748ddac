// npm's version ranges: each comparator is reduced to primitive bounds the way npm's semver
// desugars ^, ~, x-ranges and hyphen ranges, then a version is tested against the bounds.
#include "install/noderange.h"

#include <algorithm>

namespace {

// The largest integer a double holds exactly (2^53 - 1); number() turns away any numeric part
// above it.
constexpr std::uint64_t kMaxSafe = (std::uint64_t{1} << 53) - 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Every separator yields a part, so "" gives one empty part and "1..2" gives "1", "" and "2";
// callers reject the empty ones.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto next = s.find(sep, at);
    parts.push_back(s.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

// A numeric part: "0" or digits without a leading zero, at most 2^53 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" and "" do not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is at most 2^53 - 1 before the next multiply and n * 10 + 9
    // cannot wrap a 64-bit value.
    if (n > kMaxSafe) return std::nullopt;
  }
  return n;
}

// Dot-separated identifiers after '-' (numeric ones without a leading zero) or after '+'.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool prerelease) {
  std::vector<std::string> out;
  for (auto id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentChar)) return std::nullopt;
    // Only prerelease numbers must pass number(): "rc.01" fails here, while build metadata such as
    // "+001" is accepted.
    if (prerelease && std::all_of(id.begin(), id.end(), isDigit) && !number(id)) {
      return std::nullopt;
    }
    out.emplace_back(id);
  }
  return out;
}

// A version whose parts may be missing or x/X/* (an x-range); the suffix only after three parts.
struct Partial {
  std::optional<std::uint64_t> major, minor, patch;  // nullopt: a wildcard or missing
  std::vector<std::string> pre;
  // Missing parts read as 0, so "1.x" gives 1.0.0, the low end of its x-range.
  SemVer at() const { return {major.value_or(0), minor.value_or(0), patch.value_or(0), pre}; }
  bool anyX() const { return !major || !minor || !patch; }
};

std::optional<Partial> parsePartial(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == '=')) s.remove_prefix(1);
  Partial p;
  // Nothing left ("" or "v") leaves all three parts missing, the same as "*".
  if (s.empty()) return p;
  const auto plus = s.find('+');
  if (plus != std::string_view::npos) {
    if (!identifiers(s.substr(plus + 1), false)) return std::nullopt;
    s = s.substr(0, plus);
  }
  std::string_view pre;
  // The build part is already cut off; the first '-' of what remains starts the prerelease, so
  // "1.2.3-rc-1" has the one identifier "rc-1".
  const auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
  }
  const auto parts = split(s, '.');
  if (parts.size() > 3) return std::nullopt;
  std::optional<std::uint64_t>* slots[] = {&p.major, &p.minor, &p.patch};
  bool wild = false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k] == "x" || parts[k] == "X" || parts[k] == "*") {
      wild = true;
      continue;
    }
    auto n = number(parts[k]);
    if (!n) return std::nullopt;
    if (!wild) *slots[k] = n;  // a number after a wildcard ("1.x.3") counts for nothing
  }
  // A suffix needs three parts, wildcards counted: "1.2-rc" fails, while "1.2.x-rc" passes the
  // count.
  if ((dash != std::string_view::npos || plus != std::string_view::npos) && parts.size() != 3) {
    return std::nullopt;
  }
  if (dash != std::string_view::npos) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::nullopt;
    p.pre = std::move(*ids);
  }
  return p;
}

using Op = SemVerBound::Op;
using Bounds = std::vector<SemVerBound>;

// zeroPre adds the prerelease "0". No prerelease of M.m.p sorts below M.m.p-0, so "< M.m.p-0"
// shuts out the whole of M.m.p and its prereleases.
SemVer ver(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, bool zeroPre = false) {
  SemVer v{major, minor, patch, {}};
  if (zeroPre) v.pre = {"0"};
  return v;
}

// The bound no version meets, npm's "<0.0.0-0".
Bounds none() { return {{Op::Less, ver(0, 0, 0, true)}}; }

// "~1.2.3" gives >=1.2.3 <1.3.0-0, "~1.2" gives >=1.2.0 <1.3.0-0, "~1" gives >=1.0.0 <2.0.0-0, and
// "~*" gives no bounds, taking every version.
Bounds tilde(const Partial& p) {
  if (!p.major) return {};
  const auto M = *p.major;
  if (!p.minor) return {{Op::GreaterEqual, ver(M, 0, 0)}, {Op::Less, ver(M + 1, 0, 0, true)}};
  const auto m = *p.minor;
  return {{Op::GreaterEqual, p.at()}, {Op::Less, ver(M, m + 1, 0, true)}};
}

// The upper end stops before the first nonzero part goes up: "^1.2" gives <2.0.0-0, "^0.2.3" gives
// >=0.2.3 <0.3.0-0, "^0.0.3" gives <0.0.4-0, and "^0.0" (patch missing) gives <0.1.0-0.
Bounds caret(const Partial& p) {
  if (!p.major) return {};
  const auto M = *p.major;
  if (!p.minor) return {{Op::GreaterEqual, ver(M, 0, 0)}, {Op::Less, ver(M + 1, 0, 0, true)}};
  const auto m = *p.minor;
  SemVer upper = ver(M + 1, 0, 0, true);
  if (M == 0) upper = (!p.patch || m != 0) ? ver(0, m + 1, 0, true) : ver(0, 0, *p.patch + 1, true);
  return {{Op::GreaterEqual, p.at()}, {Op::Less, upper}};
}

// bare marks a comparator with no operator at all. A full version keeps its operator, or Equal
// when bare; a wildcard widens "1.2" or "=1.2" to >=1.2.0 <1.3.0-0.
Bounds xrange(Op op, bool bare, const Partial& p) {
  if (!p.anyX()) return {{bare ? Op::Equal : op, p.at()}};
  if (bare || op == Op::Equal) {
    if (!p.major) return {};
    const auto M = *p.major;
    if (!p.minor) return {{Op::GreaterEqual, ver(M, 0, 0)}, {Op::Less, ver(M + 1, 0, 0, true)}};
    const auto m = *p.minor;
    return {{Op::GreaterEqual, ver(M, m, 0)}, {Op::Less, ver(M, m + 1, 0, true)}};
  }
  // With the major missing, "<*" and ">*" take nothing and ">=*" and "<=*" take everything.
  if (!p.major) {
    return (op == Op::Less || op == Op::Greater) ? none() : Bounds{};
  }
  std::uint64_t M = *p.major, m = p.minor.value_or(0);
  switch (op) {
    case Op::Greater:  // >1 is >=2.0.0, >1.2 is >=1.3.0
      return {{Op::GreaterEqual, p.minor ? ver(M, m + 1, 0) : ver(M + 1, 0, 0)}};
    case Op::LessEqual:  // <=1.2 is <1.3.0-0, since every 1.2.x passes
      return {{Op::Less, p.minor ? ver(M, m + 1, 0, true) : ver(M + 1, 0, 0, true)}};
    case Op::Less:
      // "<1.2" is <1.2.0-0, which shuts out 1.2.0's prereleases too.
      return {{Op::Less, ver(M, m, 0, true)}};
    default:
      // Only GreaterEqual reaches here, because Equal returned above: ">=1.2" gives >=1.2.0.
      return {{Op::GreaterEqual, ver(M, m, 0)}};
  }
}

// "1.2 - 2" gives >=1.2.0 <3.0.0-0, and "1.2.3 - 2.3" gives >=1.2.3 <2.4.0-0. A full upper end is
// inclusive, and a "*" on either side drops that side's bound.
std::optional<Bounds> hyphen(std::string_view from, std::string_view to) {
  auto a = parsePartial(from), b = parsePartial(to);
  if (!a || !b) return std::nullopt;
  Bounds out;
  if (a->major) out.push_back({Op::GreaterEqual, a->at()});
  if (!b->major) return out;
  if (!b->minor) {
    out.push_back({Op::Less, ver(*b->major + 1, 0, 0, true)});
  } else if (!b->patch) {
    out.push_back({Op::Less, ver(*b->major, *b->minor + 1, 0, true)});
  } else {
    out.push_back({Op::LessEqual, b->at()});
  }
  return out;
}

// One comparator token, its operator already split off; the bounds it stands for.
std::optional<Bounds> comparator(std::string_view op, std::string_view version) {
  auto p = parsePartial(version);
  if (!p) return std::nullopt;
  if (op == "~" || op == "~>") return tilde(*p);
  if (op == "^") return caret(*p);
  if (op.empty()) return xrange(Op::Equal, true, *p);
  if (op == "=") return xrange(Op::Equal, false, *p);
  if (op == "<") return xrange(Op::Less, false, *p);
  if (op == "<=") return xrange(Op::LessEqual, false, *p);
  if (op == ">") return xrange(Op::Greater, false, *p);
  // alternative lets only the listed operators through, so the sole one left here is ">=".
  return xrange(Op::GreaterEqual, false, *p);
}

// Splits on runs of white space and drops empty words, so "  >= 1.2 " gives ">=" and "1.2".
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < s.size()) {
    while (k < s.size() && isSpace(s[k])) ++k;
    const std::size_t start = k;
    while (k < s.size() && !isSpace(s[k])) ++k;
    if (k > start) out.push_back(s.substr(start, k - start));
  }
  return out;
}

std::optional<Bounds> alternative(std::string_view text) {
  const auto w = words(text);
  // Only exactly three words with "-" in the middle form a hyphen range; "1 - 2 - 3" goes on as
  // comparators and fails on the stray "-".
  if (w.size() == 3 && w[1] == "-") return hyphen(w[0], w[2]);
  // The bounds of all comparators are joined into one list, which a version must meet in full.
  // Empty text gives no bounds, which takes every version.
  Bounds out;
  for (std::size_t k = 0; k < w.size(); ++k) {
    std::string_view word = w[k];
    std::size_t opLen = 0;
    // Takes the whole run of operator characters, so "~>" stays one operator and a run such as
    // "=>" is rejected below.
    while (opLen < word.size() && std::string_view("<>=~^").find(word[opLen]) != word.npos) {
      ++opLen;
    }
    // "~>" also ends in '>', and a bare "=" belongs to the version ("=1.2" is "1.2").
    std::string_view op = word.substr(0, opLen);
    if (op == "~>" || op == "~" || op == "^" || op == "<" || op == "<=" || op == ">" ||
        op == ">=" || op == "=") {
    } else if (!op.empty()) {
      return std::nullopt;
    }
    std::string_view version = word.substr(opLen);
    // npm lets white space stand between an operator and its version: ">= 1.2".
    if (version.empty() && !op.empty()) {
      // An operator ending the alternative (">=" alone) leaves no version, so the range is
      // rejected.
      if (k + 1 >= w.size()) return std::nullopt;
      version = w[++k];
    }
    auto bounds = comparator(op, version);
    if (!bounds) return std::nullopt;
    out.insert(out.end(), bounds->begin(), bounds->end());
  }
  return out;
}

bool meets(const SemVer& v, const SemVerBound& b) {
  const int c = compareSemVer(v, b.version);
  switch (b.op) {
    case Op::Less:
      return c < 0;
    case Op::LessEqual:
      return c <= 0;
    case Op::Greater:
      return c > 0;
    case Op::GreaterEqual:
      return c >= 0;
    case Op::Equal:
      break;
  }
  return c == 0;
}

bool meetsAll(const SemVer& v, const Bounds& bounds) {
  for (const auto& b : bounds) {
    if (!meets(v, b)) return false;
  }
  // A release passes on the bounds alone; a prerelease must also pass the check below.
  if (v.pre.empty()) return true;
  // A prerelease passes only where the range names a prerelease of its own release.
  for (const auto& b : bounds) {
    if (!b.version.pre.empty() && b.version.major == v.major && b.version.minor == v.minor &&
        b.version.patch == v.patch) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Text with surrounding white space and at most one leading 'v' is accepted; anything wider than a
// full version is not.
std::optional<SemVer> parseSemVer(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // parsePartial would strip "vv" and "=" as well, so those are turned away here first.
  if (text.empty() || text[0] == 'v' || text[0] == '=') return std::nullopt;
  auto p = parsePartial(text);
  if (!p || p->anyX()) return std::nullopt;
  return p->at();
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release sorts after its prereleases: 1.2.3-rc is less than 1.2.3.
  if (a.pre.empty() || b.pre.empty()) {
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  }
  for (std::size_t k = 0; k < a.pre.size() && k < b.pre.size(); ++k) {
    const std::string &x = a.pre[k], &y = b.pre[k];
    const bool xn = std::all_of(x.begin(), x.end(), isDigit);
    const bool yn = std::all_of(y.begin(), y.end(), isDigit);
    if (xn && yn) {
      // Numeric identifiers carry no leading zero, so the longer one is larger ("10" after "9"),
      // and equal lengths fall to the character comparison below, which then orders them
      // numerically.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // With every shared identifier equal, the longer list sorts later: "alpha" comes before
  // "alpha.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string semverText(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t k = 0; k < v.pre.size(); ++k) out += (k == 0 ? "-" : ".") + v.pre[k];
  return out;
}

// Each part between "||" is read on its own, and one bad part rejects the whole range. An empty
// part, as in "1 ||", gives no bounds and takes every version.
std::optional<SemVerRange> parseRange(std::string_view text) {
  SemVerRange range;
  std::size_t at = 0;
  for (;;) {
    const auto bar = text.find("||", at);
    auto set = alternative(text.substr(at, bar == std::string_view::npos ? bar : bar - at));
    if (!set) return std::nullopt;
    range.push_back(std::move(*set));
    if (bar == std::string_view::npos) return range;
    at = bar + 2;
  }
}

bool satisfies(const SemVer& v, const SemVerRange& range) {
  for (const auto& set : range) {
    if (meetsAll(v, set)) return true;
  }
  return false;
}

bool satisfies(std::string_view version, std::string_view range) {
  const auto v = parseSemVer(version);
  const auto r = parseRange(range);
  return v && r && satisfies(*v, *r);
}

// Empty text passes, because there is nothing to reject.
bool rangeCharacters(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;  // char may be signed: bytes from 0x80 are below
  }
  return true;
}

// Every range is parsed first, so one unreadable range rejects the choice before any release is
// looked at. With no ranges, every release qualifies.
std::optional<SemVer> chooseNodeVersion(const std::vector<std::string>& released,
                                        const std::vector<std::string>& ranges) {
  std::vector<SemVerRange> parsed;
  for (const auto& text : ranges) {
    auto r = parseRange(text);
    if (!r) return std::nullopt;
    parsed.push_back(std::move(*r));
  }
  std::optional<SemVer> even, any;
  for (const auto& text : released) {
    const auto v = parseSemVer(text);
    if (!v || !v->pre.empty()) continue;
    bool ok = true;
    // The version must meet each range.
    for (const auto& r : parsed) ok = ok && satisfies(*v, r);
    if (!ok) continue;
    if (!any || compareSemVer(*v, *any) > 0) any = v;
    // Two candidates are tracked in one pass. With released {"20.1.0", "21.5.0"} and range ">=20",
    // any ends as 21.5.0 and even ends as 20.1.0, which is returned.
    if (v->major % 2 == 0 && (!even || compareSemVer(*v, *even) > 0)) even = v;
  }
  return even ? even : any;
}
