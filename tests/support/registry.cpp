// The tests' own npm registry: a description file for server.js, the server started with the
// system's node and its port read from its first line.
#include "registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace testenv {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// With runtimeVersions {"20.1.0","22.3.0"} this gives "versions":["20.1.0","22.3.0"]. The engines
// object appears only for a package whose nodeEngine is set.
std::string description(const RegistryContent& c, const std::string& node) {
  std::string versions;
  for (const auto& v : c.runtimeVersions) versions += (versions.empty() ? "" : ",") + quoted(v);
  std::string packages;
  for (const auto& p : c.packages) {
    packages += std::string(packages.empty() ? "" : ",") + "{\"name\":" + quoted(p.name) +
                ",\"version\":" + quoted(p.version);
    if (!p.nodeEngine.empty()) packages += ",\"engines\":{\"node\":" + quoted(p.nodeEngine) + "}";
    packages += "}";
  }
  return "{\"runtime\":{\"arch\":" + quoted(c.arch) + ",\"versions\":[" + versions +
         "],\"node\":" + quoted(node) + ",\"badIntegrity\":" + (c.badIntegrity ? "true" : "false") +
         "},\"packages\":[" + packages + "]}";
}

// The system's node (links resolved), which the stand-in runtimes hand their work to; empty
// when PATH has none.
std::string systemNode() {
  const char* path = std::getenv("PATH");
  // When PATH is unset, /usr/bin and /bin are searched.
  std::istringstream in(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(in, d, ':');) {
    // An empty PATH entry stands for the current directory.
    const std::string candidate = (d.empty() ? "." : d) + "/node";
    std::error_code ec;
    // canonical fails for a missing candidate, so that entry is skipped through ec.
    const auto real = std::filesystem::canonical(candidate, ec);
    if (!ec && access(real.c_str(), X_OK) == 0) return real.string();
  }
  return {};
}

}  // namespace

// On any early return port_ stays 0, so ok() reports false.
FixtureRegistry::FixtureRegistry(const RegistryContent& content) : tmp_("tavlon-registry") {
  const std::string desc = tmp_ / "registry.json";
  const std::string node = systemNode();
  if (node.empty() || !writeFile(desc, description(content, node))) {
    ADD_FAILURE() << "could not describe the fixture registry";
    return;
  }
  int out[2];
  if (pipe(out) != 0) return;
  const std::string server = fixture("registry/server.js");
  pid_ = fork();
  // In the child, stdout is the pipe's write end and stdin and stderr are /dev/null.
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(node.c_str(), "node", server.c_str(), desc.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must close its write end, or the read below would never see end of file when the
  // server exits without a line.
  close(out[1]);
  // The first line is "port <n>"; a server that cannot start closes the pipe instead.
  std::string line;
  char c;
  while (line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // "port 43117" gives 43117. Any other line leaves port_ at 0.
  if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ == 0) {
    ADD_FAILURE() << "the fixture registry did not start: " << line;
    return;
  }
  // npm_config_registry stays set while this object lives, and stop() does not undo it.
  env_.emplace("npm_config_registry", "http://127.0.0.1:" + std::to_string(port_) + "/");
}

FixtureRegistry::~FixtureRegistry() { stop(); }

void FixtureRegistry::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Retries waitpid when a signal interrupts it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Resetting pid_ makes a later stop(), as from the destructor, do nothing.
  pid_ = -1;
}

// Reads the log file kept beside the description and returns one entry per line.
std::vector<std::string> FixtureRegistry::requests() const {
  std::vector<std::string> out;
  std::istringstream in(readFile(tmp_ / "registry.json.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace testenv
