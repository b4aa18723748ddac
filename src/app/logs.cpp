// The logs command. The bot's log is what its screen window received, escape sequences and
// all; it is read back through the control filter. -f follows it with inotify, across the
// rotation that moves it aside.
#include "app/logs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bot/botlog.h"
#include "bot/screen.h"
#include "sys/termtext.h"
#include "ui/ui.h"

namespace {

void write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The window's end when there is no log: each session of the name under its own heading.
int windowTail(const CommandLine& line) {
  std::vector<screenSession> live;
  for (auto& s : sessionsNamed(line.session)) {
    if (s.state != "dead") live.push_back(s);
  }
  if (live.empty()) {
    crossLine(" Çalışan oturum yok (screen: " + line.session + ")");
    return 1;
  }
  std::string out;
  for (const auto& s : live) {
    if (live.size() > 1) out += (out.empty() ? "==> " : "\n==> ") + s.label + " <==\n";
    for (const auto& l : sessionTail(s, static_cast<std::size_t>(line.lines))) out += l + "\n";
  }
  write(out);
  return 0;
}

// Writes what was added to the log from offset on, as tail -f does, until a signal ends the
// program; the file moved aside and made anew (rotation) is read from its start.
int followLog(const std::string& path, off_t offset) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(),
                                     IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    crossLine(" Günlük izlenemiyor: " + dir);
    return 1;
  }
  platform::ControlFilter filter;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) lseek(fd, offset, SEEK_SET);
  char buf[65536];
  for (;;) {
    if (fd >= 0) {
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        write(filter.feed(std::string_view(buf, static_cast<std::size_t>(n))));
      }
      struct stat now {
      }, held{};
      if (fstat(fd, &held) == 0 && (stat(path.c_str(), &now) != 0 || now.st_ino != held.st_ino)) {
        ::close(fd);  // rotated: what it held is read, the new file comes next
        fd = -1;
      }
    }
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return 1;
    // The events only wake the loop; what they say is not needed.
    [[maybe_unused]] const ssize_t drained = ::read(watch, buf, sizeof buf);
  }
}

}  // namespace

int logsCommand(const CommandLine& line) {
  const std::string path = botLogPath(line.session);
  struct stat st {};
  const auto lines = logTail(path, static_cast<std::size_t>(line.lines));
  if (!lines) {
    const int status = windowTail(line);
    if (!line.follow || status != 0) return status;
    crossLine(" Botun günlüğü yok, izlenemiyor: " + path);
    return 1;
  }
  const off_t end = stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  std::string out;
  for (const auto& l : *lines) out += l + "\n";
  write(out);
  return line.follow ? followLog(path, end) : 0;
}
