// Scoped test surroundings; see testenv.h. Independent of the program's own runner, so that a
// fault there cannot hide behind a broken fixture.
#include "testenv.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libfyaml.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "settings.h"
#include "sys/text.h"

namespace testenv {
namespace fs = std::filesystem;

namespace {

// Starts args with stdin and stderr on /dev/null and stdout on outFd (or /dev/null).
pid_t spawnQuiet(const std::vector<std::string>& args, const std::string& dir, int outFd) {
  // Empty args give -1 without forking; call and callOutput treat any negative pid as "not
  // started".
  if (args.empty()) return -1;
  std::vector<char*> argv;
  // The pointers point into the strings in args, which stay alive in the parent's frame until fork
  // copies them; the trailing nullptr ends the list as execvp requires.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // dup2 clears close-on-exec on the new descriptor, so a pipe end opened with O_CLOEXEC stays
    // open as stdout across exec, while the original descriptor closes.
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(null, 2);
    // A folder that cannot be entered ends the child with 127, the same status as a program that
    // cannot be run.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    // _exit rather than exit, so the forked child runs no atexit handlers and does not flush stdio
    // buffers it copied from the parent.
    _exit(127);
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  // Retries waitpid when a signal interrupts it; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal also gives -1, so a caller cannot tell it apart from a wait that failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed and stops without adding an empty last line: "a\n\nb\n" gives
  // {"a", "", "b"}; a carriage return stays in its line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first executable named tool in PATH, as an absolute path; tool itself when none is.
std::string lookup(const std::string& tool) {
  const char* path = std::getenv("PATH");
  // With PATH unset, a short default list is searched instead.
  std::istringstream in(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(in, d, ':');) {
    // An empty PATH entry stands for the current folder.
    std::string candidate = (d.empty() ? std::string(".") : d) + "/" + tool;
    // Absolute, so the result still works after a child changes folder; when nothing matches, the
    // bare name comes back, and ToolPath detects that by the missing '/'.
    if (access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).string();
  }
  return tool;
}

std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  // A text of nothing but blanks gives an empty string; "  a b \n" gives "a b".
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

bool isNodeProcess(const std::string& pid) {
  // cmdline holds the NUL-separated arguments and reads as empty once the process is gone, so a
  // vanished pid gives false.
  std::string cmd = readFile("/proc/" + pid + "/cmdline");
  // Any occurrence of "node" in the arguments counts, so a pid the system has reused is signalled
  // only when its command line has that text.
  return cmd.find("node") != std::string::npos;
}

}  // namespace

std::string fixture(std::string_view name) {
  // TAVLON_FIXTURES is joined with a '/' and the name as given; nothing is checked for existence.
  return std::string(TAVLON_FIXTURES) + "/" + std::string(name);
}

std::string aliasBomb(std::size_t textBytes, int levels, int fanout) {
  // Level 0 anchors the text itself as a0.
  std::string out = R"({"version": {"name": "Paper 1.21.8", "protocol": 765}, "a0": &a0 ")" +
                    std::string(textBytes, 'x') + "\"";
  for (int level = 1; level <= levels; ++level) {
    const std::string below = "*a" + std::to_string(level - 1);
    // Each level anchors a list of fanout aliases to the level below. With textBytes 4, levels 2
    // and fanout 3, a2 lists three a1, and each a1 lists three a0, so expanding a2 yields 9 copies
    // of "xxxx". The source grows linearly with levels times fanout, while the expanded size grows
    // as fanout to the power of levels.
    out += ", \"a" + std::to_string(level) + "\": &a" + std::to_string(level) + " [" + below;
    for (int k = 1; k < fanout; ++k) out += ", " + below;
    out += "]";
  }
  return out + "}\n";
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  // A folder that cannot be opened gives an empty list.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  // Sorted, so the result does not depend on the order readdir returns.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> commentLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    // Only lines whose first non-blank character is '#' count, so a comment after a value ("port:
    // 1 # x") is not returned.
    if (first == std::string::npos || line[first] != '#') continue;
    // Cuts leading spaces and tabs, and trailing spaces, tabs and carriage returns: "  # hi \r"
    // gives "# hi".
    out.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
  }
  return out;
}

std::string readFile(const std::string& path) {
  // Binary mode, so bytes arrive unchanged; a file that fails to open reads as empty, the same as
  // an empty file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string box(std::string_view title, const std::vector<std::string>& lines) {
  std::vector<std::string> rows = {std::string(title), ""};
  rows.insert(rows.end(), lines.begin(), lines.end());
  std::size_t width = 0;
  // Width is counted in code points, so it matches only texts whose characters each take one
  // column.
  for (const auto& r : rows) width = std::max(width, platform::codePointCount(r));
  std::string rule;
  // Two columns of padding on each side give width + 4. For title "Ab" and lines {"xyz"}, width is
  // 3, the rule is 7 dashes, and the title row is "│  Ab   │".
  for (std::size_t k = 0; k < width + 4; ++k) rule += "─";
  std::string out = "╭" + rule + "╮\n";
  for (const auto& r : rows) {
    out += "│  " + r + std::string(width - platform::codePointCount(r), ' ') + "  │\n";
  }
  return out + "╰" + rule + "╯\n";
}

YamlFile::YamlFile(const std::string& text, bool json) {
  fy_parse_cfg cfg{};
  // Quiet: a text that does not read is the caller's finding, not noise on stderr.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | (json ? FYPCF_JSON_FORCE : 0));
  // doc_ is null when the text does not parse; ok() reports that, and node() guards on it.
  doc_ = fy_document_build_from_string(&cfg, text.data(), text.size());
}

YamlFile::~YamlFile() { fy_document_destroy(doc_); }

fy_node* YamlFile::node(const char* path) const {
  // FY_NT marks path as NUL-terminated; with FYNWF_DONT_FOLLOW, alias nodes along the path are not
  // resolved.
  return doc_ == nullptr ? nullptr
                         : fy_node_by_path(fy_document_root(doc_), path, FY_NT, FYNWF_DONT_FOLLOW);
}

std::string YamlFile::text(const char* path) const {
  fy_node* n = node(path);
  std::size_t len = 0;
  // A missing node and a mapping or sequence both give "(missing)"; the scalar's length is used,
  // so the text is not cut at a NUL.
  const char* s = n != nullptr && fy_node_is_scalar(n) ? fy_node_get_scalar(n, &len) : nullptr;
  return s == nullptr ? "(missing)" : std::string(s, len);
}

bool YamlFile::plain(const char* path) const {
  fy_node* n = node(path);
  // A missing node is never plain.
  return n != nullptr && fy_node_get_style(n) == FYNS_PLAIN;
}

std::vector<std::string> YamlFile::keys(const char* path) const {
  std::vector<std::string> out;
  fy_node* n = node(path);
  // A missing node and a non-mapping both give the same empty list as an empty mapping.
  if (n == nullptr || !fy_node_is_mapping(n)) return out;
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(n, &iter)) {
    std::size_t len = 0;
    // Each key's text is read as a scalar with its length.
    const char* k = fy_node_get_scalar(fy_node_pair_key(pair), &len);
    out.emplace_back(k, len);
  }
  return out;
}

int YamlFile::count(const char* path) const {
  fy_node* n = node(path);
  // -1 keeps "not there or not a sequence" apart from an empty sequence, which gives 0.
  return n != nullptr && fy_node_is_sequence(n) ? fy_node_sequence_item_count(n) : -1;
}

bool writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  // A file that failed to open also makes the write fail, so false covers both.
  return bool(out);
}

void writeScript(const std::string& path, const std::string& script) {
  writeFile(path, "#!/bin/sh\n" + script + "\n");
  // The executable mode lets the script run directly through its "#!/bin/sh" line.
  chmod(path.c_str(), 0755);
}

std::optional<std::string> between(const std::string& text, const std::string& head,
                                   const std::string& tail) {
  // The size check comes first, so head and tail cannot overlap: with head "[" and tail "]",
  // "[ab]" gives "ab", and "]" fails.
  if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "expected a text that starts with\n"
                  << head << "\nand ends with\n"
                  << tail << "\nbut it is\n"
                  << text;
    return std::nullopt;
  }
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

int call(const std::vector<std::string>& args, const std::string& dir) {
  pid_t pid = spawnQuiet(args, dir, -1);
  // -1 when nothing was started; 127 when the program could not be run or the folder entered.
  return pid < 0 ? -1 : reap(pid);
}

std::string callOutput(const std::vector<std::string>& args, const std::string& dir) {
  int fds[2];
  // O_CLOEXEC keeps the child from holding a copy of the read end after exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = spawnQuiet(args, dir, fds[1]);
  // The parent closes its write end before reading; otherwise read would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading runs before reaping, so a child with more output than the pipe holds cannot block
  // forever; the exit status is dropped.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (pid >= 0) reap(pid);
  return out;
}

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + ".XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder with mode 700; on failure the pattern
  // stays unchanged and the test is marked failed.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, even when the folder is already
  // gone.
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The previous value is copied before the change, so the destructor can restore it exactly.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is unset again. Nested scopes on one name must end in reverse
  // order, which member and block destruction give.
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {
std::optional<std::string> termOrDefault() {
  // screen refuses to start a session without a terminal type; ctest may run without one.
  const char* t = std::getenv("TERM");
  // Always engaged, in the form ScopedEnv expects; an empty TERM is treated as unset.
  return std::string(t && *t ? t : "xterm");
}

// Identifiers ("pid.name") that screen lists in the current SCREENDIR, in listing order.
std::vector<std::string> listedLabels(const std::string& program) {
  std::vector<std::string> out;
  for (const auto& raw : splitLines(callOutput({program, "-ls"}))) {
    std::string line = trimmed(raw);
    // Session lines begin with a pid digit; headers and other messages are skipped.
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    // The first word is the label: "\t12345.tavlon\t(Detached)" gives "12345.tavlon".
    std::string first = line.substr(0, line.find_first_of(" \t"));
    if (first.find('.') != std::string::npos) out.push_back(first);
  }
  return out;
}
}  // namespace

// Members start in header order, so each folder exists before its variable points to it. screen_
// is looked up before the environment changes.
ScreenDir::ScreenDir()
    : screen_(lookup("screen")),
      state_("tavlon-state"),
      stateEnv_("XDG_STATE_HOME", state_.path()),
      tmp_("tavlon-screen"),
      dir_("SCREENDIR", tmp_.path()),
      shell_("SHELL", "/bin/sh"),
      term_("TERM", termOrDefault()),
      runtime_("tavlon-run"),
      runtimeEnv_("XDG_RUNTIME_DIR", runtime_.path()) {
  // Sets mode 700 explicitly on both folders so their permissions are exact.
  chmod(tmp_.path().c_str(), 0700);
  chmod(runtime_.path().c_str(), 0700);
}

std::string ScreenDir::botLog(const std::string& name) const {
  // XDG_STATE_HOME points at state_, so this is where the bot's log lands under it.
  return state_.path() + "/tavlon/" + name + ".log";
}

// The body runs before any member is destroyed, so the private SCREENDIR and other variables still
// apply while the sessions are ended.
ScreenDir::~ScreenDir() { endSessionsInScreenDir(screen_); }

void endSessionsInScreenDir(const std::string& screen) {
  const std::string program = screen.empty() ? lookup("screen") : screen;
  std::vector<std::string> left = listedLabels(program);
  for (const auto& label : left) call({program, "-S", label, "-X", "quit"});
  // A server that did not take the quit request is ended by its own pid.
  for (int i = 0; i < 20 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = listedLabels(program);
  }
  for (const auto& label : left) {
    // The label's prefix before the dot is the server pid: "12345.name" gives 12345.
    pid_t pid = pid_t(std::strtol(label.c_str(), nullptr, 10));
    // pid > 1 keeps an unparsed prefix (0, which would signal the whole process group) and init
    // from reaching kill.
    if (pid > 1) kill(pid, SIGKILL);
  }
  // -wipe removes sockets left by dead servers.
  call({program, "-wipe"});
}

std::vector<std::string> ScreenDir::labels() const { return listedLabels(screen_); }

bool ScreenDir::create(const std::string& name) const {
  const auto named = [&] {
    std::size_t n = 0;
    // Counts sessions with this exact name; screen allows several sessions with the same name, so
    // a plain presence check could succeed on an old one.
    for (const auto& label : labels()) n += label.substr(label.find('.') + 1) == name;
    return n;
  };
  const std::size_t before = named();
  if (call({screen_, "-dmS", name}) != 0) return false;
  // screen -dm returns before the new server has made its socket; wait until it is listed.
  for (int i = 0; i < 100 && named() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return named() > before;
}

namespace {
std::string gitConfig(const std::string& url) {
  // A user identity lets commits work in a fresh HOME.
  return "[user]\n\tname = Tavlon Test\n\temail = test@tavlon.invalid\n"
         "[init]\n\tdefaultBranch = main\n"
         "[advice]\n\tdetachedHead = false\n"
         "[url \"" +
         url + "\"]\n\tinsteadOf = " + kRepoURL + "\n";
}
}  // namespace

namespace {
constexpr const char* kNameserverVariable = "TAVLON_TEST_NAMESERVER";
// Before any test runs: every program the tests start inherits it.
const bool kNameserverSet = [] {
  // Overwrite 0 keeps a value already in the environment. The initializer runs before main, so
  // before any test.
  setenv(kNameserverVariable, "127.0.0.1:9", 0);
  return true;
}();
}  // namespace

std::string testNameserver() {
  const char* value = std::getenv(kNameserverVariable);
  // While a BotHome exists, this is its name server's address, set through ScopedEnv.
  return value != nullptr && kNameserverSet ? value : "127.0.0.1:9";
}

BotHome::BotHome() : tmp_("tavlon-home") {
  for (const char* name : {kDefaultServerHost, "play.example.net"}) {
    // Both offered hosts get an SRV record that leads to one local name at the game server's port.
    names_.srv(std::string("_minecraft._tcp.") + name, "mc.loopback.test", game_.port());
  }
  names_.address("mc.loopback.test", "127.0.0.1");
  // env_ is a deque: ScopedEnv cannot be copied or moved, and emplace_back on a deque never
  // relocates existing elements, as a vector would have to.
  env_.emplace_back(kNameserverVariable, names_.address());
  home_ = tmp_ / "home";
  repo_ = tmp_ / "repo";
  marker_ = tmp_ / "marker";
  fs::create_directory(home_);
  env_.emplace_back("HOME", home_);
  // Unsetting XDG_CONFIG_HOME and XDG_DATA_HOME makes tools fall back to folders under the new
  // HOME.
  env_.emplace_back("XDG_CONFIG_HOME", std::nullopt);
  // Git then skips the system-wide config, so the .gitconfig written here and git's built-in
  // defaults apply.
  env_.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  env_.emplace_back("npm_config_cache", tmp_ / "npm-cache");
  env_.emplace_back("npm_config_audit", "false");
  env_.emplace_back("npm_config_fund", "false");
  env_.emplace_back("npm_config_update_notifier", "false");
  // Port 9 (discard) has no listener here: a lookup that no test meant to make fails at once.
  env_.emplace_back("npm_config_registry", "http://127.0.0.1:9/");
  env_.emplace_back("XDG_DATA_HOME", std::nullopt);
  env_.emplace_back("TAVLON_TEST_MARKER", marker_);
  // The run lock of the program goes into a folder of this test's own.
  fs::create_directory(tmp_ / "run");
  chmod((tmp_ / "run").c_str(), 0700);
  env_.emplace_back("XDG_RUNTIME_DIR", tmp_ / "run");
  // file:// rather than a plain path: git ignores --depth for local paths.
  redirectRepo("file://" + repo_);

  std::error_code ec;
  fs::copy(fixture("bot"), repo_, fs::copy_options::recursive, ec);
  if (ec || call({"git", "init", "-q"}, repo_) != 0 || call({"git", "add", "-A"}, repo_) != 0 ||
      call({"git", "commit", "-q", "-m", "Fixture bot"}, repo_) != 0) {
    ADD_FAILURE() << "could not build the fixture repository in " << repo_;
  }
}

BotHome::~BotHome() {
  std::string pid;
  for (const auto& line : splitLines(readFile(marker_))) {
    // When the marker holds several pid lines, the last one wins.
    if (line.rfind("pid ", 0) == 0) pid = line.substr(4);
  }
  // Only a process whose command line contains "node" receives SIGTERM.
  if (!pid.empty() && isNodeProcess(pid)) kill(pid_t(std::stol(pid)), SIGTERM);
}

void BotHome::redirectRepo(const std::string& url) {
  if (!writeFile(home_ + "/.gitconfig", gitConfig(url))) {
    ADD_FAILURE() << "could not write " << home_ << "/.gitconfig";
  }
}

bool BotHome::commitFile(const std::string& name, std::string_view content) {
  // git commit exits non-zero when there is nothing to commit, so writing unchanged content
  // returns false.
  return writeFile(repo_ + "/" + name, content) && call({"git", "add", "-A"}, repo_) == 0 &&
         call({"git", "commit", "-q", "-m", "Change " + name}, repo_) == 0;
}

std::optional<BotMarker> BotHome::waitMarker(std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string text = readFile(marker_);
    // The "\n---\n" line marks the header as complete; before it appears, the file is read again.
    auto sep = text.find("\n---\n");
    if (sep != std::string::npos) {
      BotMarker m;
      for (const auto& line : splitLines(text.substr(0, sep))) {
        if (line.rfind("pid ", 0) == 0) m.pid = line.substr(4);
        if (line.rfind("cwd ", 0) == 0) m.cwd = line.substr(4);
        if (line.rfind("node ", 0) == 0) m.node = line.substr(5);
      }
      // sep + 5 skips the separator: "pid 42\ncwd /x\n---\nk: v\n" gives pid "42", cwd "/x",
      // config "k: v\n".
      m.config = text.substr(sep + 5);
      return m;
    }
    // The file is read before the deadline is checked, so a zero timeout still reads it once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ToolPath::ToolPath(std::initializer_list<std::string> tools, bool withSudo, bool withAptGet)
    : tmp_("tavlon-path") {
  // The outer PATH is kept for provides, which must find tools outside bin_.
  if (const char* outer = std::getenv("PATH")) outerPath_ = outer;
  bin_ = tmp_ / "bin";
  sudoDir_ = tmp_ / "sudo";
  fs::create_directory(bin_);
  fs::create_directory(sudoDir_);
  for (const auto& tool : tools) {
    std::string target = lookup(tool);
    // Without a '/', lookup found nothing on PATH.
    if (target.find('/') == std::string::npos ||
        symlink(target.c_str(), (bin_ + "/" + tool).c_str()) != 0) {
      ADD_FAILURE() << tool << " is not on PATH, cannot link it";
    }
  }
  // One script serves as both fakes; it records the name it was called by.
  for (const char* fake : {withSudo ? "sudo" : nullptr, withAptGet ? "apt-get" : nullptr}) {
    if (fake == nullptr) continue;
    // A copy, so that its mode does not depend on how the source tree was checked out.
    const std::string copy = bin_ + "/" + fake;
    std::error_code ec;
    fs::copy_file(fixture("bin/sudo"), copy, ec);
    chmod(copy.c_str(), 0755);
    if (ec) ADD_FAILURE() << "could not copy the fake " << fake << ": " << ec.message();
    // The fakes' folder is set only once, even when both fakes are added.
    if (!sudoEnv_) sudoEnv_.emplace("FAKE_SUDO_DIR", sudoDir_);
  }
  // Set last, so the lookups above still search the outer PATH; PATH becomes bin_ alone, not bin_
  // added to it.
  path_.emplace("PATH", bin_);
}

ToolPath::~ToolPath() = default;

void ToolPath::answer(int exitCode, std::string_view out, std::string_view err, double sleepSeconds,
                      const std::string& key, int call) const {
  std::string prefix = sudoDir_ + "/";
  if (!key.empty()) prefix += key + ".";
  // File names are sudoDir_/[key.][n.]name: key "curl" and call 2 give "curl.2.exit"; no key and
  // call 0 give "exit".
  if (call > 0) prefix += std::to_string(call) + ".";
  writeFile(prefix + "exit", std::to_string(exitCode));
  writeFile(prefix + "stdout", out);
  writeFile(prefix + "stderr", err);
  // to_string writes six decimals: 1.5 becomes "1.500000".
  writeFile(prefix + "sleep", std::to_string(sleepSeconds));
}

void ToolPath::provides(const std::string& pkg, const std::string& tool) const {
  // Restores the outer PATH only for this scope, so lookup resolves the tool outside bin_; PATH
  // returns to bin_ afterwards.
  ScopedEnv outer("PATH", outerPath_);
  // The line is "<tool> <absolute path>".
  writeFile(sudoDir_ + "/" + pkg + ".provides", tool + " " + lookup(tool) + "\n");
}

std::vector<SudoCall> ToolPath::sudoCalls() const {
  std::vector<SudoCall> calls;
  for (const auto& line : splitLines(readFile(sudoDir_ + "/calls"))) {
    SudoCall c;
    std::istringstream in(line);
    // Each line is tab-separated: program, frontend, needrestart, then the arguments.
    // "sudo\t(unset)\t(unset)\tapt-get\tinstall" gives args {"apt-get", "install"}.
    std::getline(in, c.program, '\t');
    std::getline(in, c.frontend, '\t');
    std::getline(in, c.needrestart, '\t');
    // An empty field between two tabs stays as an empty argument.
    for (std::string a; std::getline(in, a, '\t');) c.args.push_back(a);
    calls.push_back(std::move(c));
  }
  return calls;
}

}  // namespace testenv
