// The guard around a double free in libfyaml 0.7.12's parser.
//
// After the ':' of a key inside an explicit ("? ") key, the parser refuses a tab before a block
// indicator ("a:\t- b") and hands that simple key back to its pool twice; destroying the parser
// then crashes. Texts such as "? a:\t- b" or "? x\n  a:\t|" trigger it. A text that may take that
// path is read once in a child process that never destroys its parser, and a reading that runs
// into an error there is not repeated here.
#include <fcntl.h>
#include <libfyaml.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fd.h"
#include "yaml/detail.h"

namespace platform::yaml::detail {
namespace {

// The refusal needs a '?' in the text and a ':' followed by blanks holding a tab and then one
// of "?:|>" or "- ".
bool mayTripTabRefusal(std::string_view text) {
  if (text.find('?') == std::string_view::npos) return false;
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    std::size_t i = colon + 1;
    bool tab = false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) tab |= text[i++] == '\t';
    if (!tab || i == text.size()) continue;
    const char c = text[i];
    if (c == '?' || c == ':' || c == '|' || c == '>') return true;
    if (c == '-') {
      const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (next == 0 || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
          next >= 0x80) {
        return true;
      }
    }
  }
  return false;
}

// Reads text once in a child that never destroys its parser and returns its message, if the
// reading ran into one (or the child did not report back).
std::optional<std::string> probeInChild(std::string_view text, unsigned flags,
                                        const EventHandler& onEvent) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "YAML reader could not start";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "YAML reader could not start";
  }
  if (pid == 0) {
    close(fds[0]);
    const ParserRun run = runParserHere(text, flags, onEvent, false);
    const std::string report = run.error ? "E" + *run.error : std::string("K");
    writeAll(fds[1], report);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
    return "YAML reader failed on this text";
  }
  if (report[0] == 'E') return report.substr(1);
  return std::nullopt;
}

}  // namespace

ParserRun runParser(std::string_view text, unsigned flags, const EventHandler& onEvent) {
  if (mayTripTabRefusal(text)) {
    if (auto error = probeInChild(text, flags, onEvent)) {
      ParserRun run;
      run.error = std::move(error);
      return run;
    }
  }
  return runParserHere(text, flags, onEvent, true);
}

}  // namespace platform::yaml::detail
