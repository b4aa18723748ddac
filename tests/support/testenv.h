// Scoped test surroundings: temporary folders, environment, a private GNU screen, a HOME whose
// git sends the bot's address to a local fixture repository, a fake sudo and a hand-built PATH.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gameserver.h"

struct fy_document;
struct fy_node;

namespace testenv {

/// Path of a file or folder under tests/fixtures.
std::string fixture(std::string_view name);
/// A flow mapping of about textBytes whose aliases copy a text of that size fanout^levels times,
/// a status answer in its other members ({"version": {"name": ...}, "a0": &a0 "xx...",
/// "a1": &a1 [*a0, *a0, ...], ...}); it reads as YAML, not as JSON.
std::string aliasBomb(std::size_t textBytes, int levels, int fanout = 10);
/// Whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
/// Names in a directory, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> entries(const std::string& dir);
/// The full-line comments of a YAML text, without the white space around them, in order.
std::vector<std::string> commentLines(const std::string& text);
/// Rows of a rounded box as the program draws it with stdout in a file, each ending in a line
/// feed (one column per code point: for texts without wide or combining characters).
std::string box(std::string_view title, const std::vector<std::string>& lines);
/// Writes content to path (creating or truncating it); false on failure.
bool writeFile(const std::string& path, std::string_view content);
/// Writes an executable shell script (script after a "#!/bin/sh" line) to path.
void writeScript(const std::string& path, const std::string& script);
/// Runs step with standard output captured; the text it printed.
template <typename F>
std::string printed(F step) {
  testing::internal::CaptureStdout();
  step();
  return testing::internal::GetCapturedStdout();
}
/// What text holds between head and tail when it starts with the one and ends with the other;
/// nullopt, with a test failure that shows text, when it does not.
std::optional<std::string> between(const std::string& text, const std::string& head,
                                   const std::string& tail);
/// Runs args (looked up on PATH) in dir, output discarded; its exit status, or -1.
int call(const std::vector<std::string>& args, const std::string& dir = {});
/// As call, handing back what it wrote to standard output.
std::string callOutput(const std::vector<std::string>& args, const std::string& dir = {});

/// A fresh folder under $TMPDIR (or /tmp), removed with everything below it at the end.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tavlon-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The folder itself.
  const std::string& path() const { return path_; }
  /// name inside the folder (nothing is created).
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

/// Sets (or with nullopt removes) one environment variable; the old state comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A private SCREENDIR (mode 700), SHELL=/bin/sh for sessions created meanwhile, a private
/// XDG_RUNTIME_DIR (where the program keeps its run lock and the watchers' state) and a private
/// XDG_STATE_HOME (the bots' logs); at the end every session in it is quit (its server killed
/// by pid if it lingers) and the folders removed.
class ScreenDir {
 public:
  ScreenDir();
  ~ScreenDir();
  ScreenDir(const ScreenDir&) = delete;
  ScreenDir& operator=(const ScreenDir&) = delete;
  const std::string& path() const { return tmp_.path(); }
  /// Identifiers ("pid.name") of the sessions screen lists in this folder, in listing order.
  std::vector<std::string> labels() const;
  /// Creates a detached session named name and waits until it is listed; false when it is not.
  bool create(const std::string& name) const;
  /// The log that screen keeps of the bot in session name.
  std::string botLog(const std::string& name = "tavlon") const;

 private:
  std::string screen_;  // found when made, so a narrowed PATH cannot hide it at the end
  TempDir state_;
  ScopedEnv stateEnv_;
  TempDir tmp_;
  ScopedEnv dir_;
  ScopedEnv shell_;
  ScopedEnv term_;
  TempDir runtime_;
  ScopedEnv runtimeEnv_;
};

/// Quits every session screen lists in the current SCREENDIR, kills the servers that stay, and
/// wipes the dead ones; screen is the program to use (empty: the one on PATH).
void endSessionsInScreenDir(const std::string& screen = {});

/// What the fixture bot recorded when it started.
struct BotMarker {
  std::string pid;
  std::string cwd;
  std::string node;    // the Node.js it ran under: a stand-in runtime's version, else node's "v..."
  std::string config;  // content of bilgiler.yml in cwd, empty when there was none
};

/// The name server every program of the tests asks (TAVLON_TEST_NAMESERVER): until a test
/// sets its own, a closed port on 127.0.0.1, so that no look-up leaves the machine.
std::string testNameserver();

/// HOME for a test: its .gitconfig maps kRepoURL to a local git repository built from
/// tests/fixtures/bot; npm gets a private cache, a registry on a closed loopback port (so that
/// nothing reaches a real one) and stays quiet; XDG_DATA_HOME is unset; TAVLON_TEST_MARKER names
/// the file the fixture bot writes. Bots that recorded a pid are ended at the end. A game server
/// stand-in answers for kDefaultServerHost and play.example.net (by SRV, through the name
/// server stand-in that TAVLON_TEST_NAMESERVER names), so the fixture bot's accounts connect.
class BotHome {
 public:
  BotHome();
  ~BotHome();
  BotHome(const BotHome&) = delete;
  BotHome& operator=(const BotHome&) = delete;
  /// The HOME folder (set in the environment).
  const std::string& home() const { return home_; }
  /// The game server that the offered server names lead to.
  GameServer& game() { return game_; }
  /// The name server the programs ask.
  NameServer& names() { return names_; }
  /// The fixture repository that kRepoURL is sent to.
  const std::string& repo() const { return repo_; }
  /// The file the fixture bot writes when it starts.
  const std::string& marker() const { return marker_; }
  /// A scratch folder beside HOME, removed at the end.
  const TempDir& tmp() const { return tmp_; }
  /// Sends kRepoURL to url instead (for example a path where no repository exists).
  void redirectRepo(const std::string& url);
  /// Writes name into the fixture repository and commits it; false on failure.
  bool commitFile(const std::string& name, std::string_view content);
  /// The marker once the bot has written it, or nullopt after timeout.
  std::optional<BotMarker> waitMarker(std::chrono::milliseconds timeout) const;

 private:
  TempDir tmp_;
  GameServer game_;
  NameServer names_;
  std::string home_, repo_, marker_;
  std::deque<ScopedEnv> env_;
};

/// A YAML text (or, with json, strict JSON) read by libfyaml, its nodes found by path
/// ("/server/port", "/bots/0/username").
class YamlFile {
 public:
  explicit YamlFile(const std::string& text, bool json = false);
  ~YamlFile();
  YamlFile(const YamlFile&) = delete;
  YamlFile& operator=(const YamlFile&) = delete;
  /// False when the text could not be read.
  bool ok() const { return doc_ != nullptr; }
  /// A scalar's text, or "(missing)".
  std::string text(const char* path) const;
  /// True for a scalar written without quotes.
  bool plain(const char* path) const;
  /// A mapping's keys in order; empty for anything else.
  std::vector<std::string> keys(const char* path) const;
  /// A sequence's length, or -1.
  int count(const char* path) const;

 private:
  fy_node* node(const char* path) const;
  fy_document* doc_;
};

/// One call the fake sudo or the fake apt-get received.
struct SudoCall {
  std::string program;      // "sudo" or "apt-get"
  std::string frontend;     // DEBIAN_FRONTEND as the call saw it, "(unset)" when it was not set
  std::string needrestart;  // NEEDRESTART_MODE, the same way
  std::vector<std::string> args;
};

/// A folder of links to exactly the named tools (looked up on PATH when made), put in PATH
/// for the scope; withSudo and withAptGet add fakes of those, which record their calls and
/// answer as set.
class ToolPath {
 public:
  ToolPath(std::initializer_list<std::string> tools, bool withSudo = false,
           bool withAptGet = false);
  ~ToolPath();
  ToolPath(const ToolPath&) = delete;
  ToolPath& operator=(const ToolPath&) = delete;
  /// The folder now in PATH.
  const std::string& bin() const { return bin_; }
  /// The fakes' answer to calls whose last argument is key (a package, "update"); key empty
  /// sets the answer for every key without one of its own. call n > 0: only the n-th call
  /// with that key.
  void answer(int exitCode, std::string_view out = {}, std::string_view err = {},
              double sleepSeconds = 0, const std::string& key = {}, int call = 0) const;
  /// The calls the fakes received so far, in order.
  std::vector<SudoCall> sudoCalls() const;
  /// Makes the fake install of pkg put tool (as found on PATH when this was made) in bin().
  void provides(const std::string& pkg, const std::string& tool) const;

 private:
  TempDir tmp_;
  std::string bin_, sudoDir_, outerPath_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> sudoEnv_;
};

}  // namespace testenv
