// What a failed apt-get or git run most likely ran into, read from its output, and the warning
// that tells the operator what to do about it. The tables are the whole knowledge: one row per
// cause, in the order they are tried.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A text to look for in a command's output; with alsoOnLine, both must stand on one line.
struct outputMark {
  std::string_view text;
  std::string_view alsoOnLine = {};
};

/// One cause of failure: any of its marks in the output names it.
struct failureClass {
  std::vector<outputMark> marks;
  std::string_view warning;  ///< "%s" stands for the subject the caller names (a URL)
};

/// Another apt or dpkg run holds the package manager's lock.
extern const failureClass aptLockClass;
/// Causes of a failed package install, tried in order.
extern const std::vector<failureClass> aptClasses;
/// Causes of a failed clone, tried in order.
extern const std::vector<failureClass> gitClasses;
/// apt did not find the package or its files: the package lists are missing or out of date.
extern const std::vector<outputMark> staleListMarks;

/// Not root and no sudo on the search path.
inline constexpr std::string_view kSudoMissingWarning =
    "sudo bulunamadı: programı root olarak çalıştırın ya da sudo kurun.";

/// Whether any of marks stands in output.
bool hasMark(const std::vector<outputMark>& marks, std::string_view output);
/// The warning of the first class with a mark in output, "%s" replaced by subject.
std::optional<std::string> firstWarning(const std::vector<failureClass>& classes,
                                        std::string_view output, std::string_view subject = {});
