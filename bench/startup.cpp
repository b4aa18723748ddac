// Start-up time, peak memory and idle cost of the program's first question, side by side with
// whiptail --menu and a bare prompt; and the cost and rate of the spinner.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Totals for a whole process at one moment; the difference between two samples gives the cost of
// the time between them.
struct Sample {
  double cpuMs = 0;   // time on a CPU, all threads
  long switches = 0;  // context switches, all threads: each is a wake-up or a preemption
};

// Filled by measure; ok stays false when the marker never appeared within 10 s, and then only
// peakKb is filled.
struct Result {
  bool ok = false;
  double startMs = 0;
  double startCpuMs = 0;  // CPU the program used until the question was shown
  long peakKb = 0;
  double idleCpuPercent = 0;
  long idleSwitches = 0;
  double framesPerSecond = 0;
};

// The whole file, or an empty string if it cannot be opened; a read error just ends the text
// early.
std::string readFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fd);
  return out;
}

long statusField(pid_t pid, const char* name) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find(name);
  // The text after the first occurrence of name is read as a number, with atol skipping the
  // spaces; 0 if the name is absent.
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

Sample sample(pid_t pid) {
  Sample s;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return s;
  // Each entry under task is one thread; "." and ".." are skipped.
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = base + "/" + e->d_name;
    // The first field of schedstat is the thread's time on a CPU in nanoseconds: "12500000 ..."
    // adds 12.5 ms.
    s.cpuMs += std::atof(readFile(task + "/schedstat").c_str()) / 1e6;
    const std::string status = readFile(task + "/status");
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      const std::size_t at = status.find(key);
      if (at != std::string::npos) s.switches += std::atol(status.c_str() + at + std::strlen(key));
    }
  }
  closedir(dir);
  return s;
}

// Printable text of terminal output, escape sequences and white space removed.
std::string plain(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    // An escape that starts with ESC [ is skipped up to its final byte in 0x40 to 0x7e, and the
    // loop's ++i steps past that byte; any other escape drops ESC and the one byte after it.
    // "\x1b[1;32mAna" gives "Ana".
    if (c == 0x1b) {
      if (i + 1 < out.size() && out[i + 1] == '[') {
        i += 2;
        while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7e)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    // Spaces, control bytes and DEL are dropped while UTF-8 bytes are kept, which is why markers
    // are written without spaces.
    if (c > 0x20 && c != 0x7f) text += static_cast<char>(c);
  }
  return text;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one byte after each match, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs argv on a 160x40 pseudo-terminal until marker is shown, then watches it for idleMs.
Result measure(const std::vector<std::string>& argv, const std::string& marker, int idleMs) {
  Result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 160;
  // The window size is set before the fork so the program sees 160x40 from its first moment.
  ioctl(master, TIOCSWINSZ, &ws);
  // The clock starts before the fork, so startMs includes fork and exec.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session lets the slave become the controlling terminal through TIOCSCTTY, which a
    // program that opens /dev/tty needs.
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
    // TERM and LANG are fixed so every program draws under the same settings.
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string out;
  // Reads the program's output until the deadline, until poll times out, or until EOF; before the
  // marker has been seen it also returns as soon as the marker first appears.
  const auto pump = [&](Clock::time_point until) {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
      char buf[8192];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      out.append(buf, n);
      // The whole output is stripped again on each read, but only until the marker has been found.
      if (!r.ok && plain(out).find(marker) != std::string::npos) {
        r.ok = true;
        r.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // CPU is sampled the moment the question appears, before any idle time is counted.
        r.startCpuMs = sample(pid).cpuMs;
        return;
      }
    }
  };
  pump(start + std::chrono::seconds(10));
  // The start-up rounds pass idleMs 0 and stop here; only the separate idle runs watch further.
  if (r.ok && idleMs > 0) {
    pump(Clock::now() + std::chrono::milliseconds(300));  // let the first drawing finish
    // Output from this point on is the idle window, so frames are counted only within it.
    const std::size_t before = out.size();
    const Sample a = sample(pid);
    const auto t0 = Clock::now();
    // Output is still read during the idle time, so the pty does not fill up and block the
    // program.
    pump(t0 + std::chrono::milliseconds(idleMs));
    const Sample b = sample(pid);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // CPU over wall time: 30 ms of CPU in 3000 ms is 1%.
    r.idleCpuPercent = 100.0 * (b.cpuMs - a.cpuMs) / wall;
    r.idleSwitches = b.switches - a.switches;
    std::size_t frames = 0;
    const std::string window = out.substr(before);
    // Each spinner frame glyph in the window counts as one drawn frame.
    for (const char* f : {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"}) frames += count(window, f);
    r.framesPerSecond = 1000.0 * static_cast<double>(frames) / wall;
  }
  // The peak is read while the process still exists; after SIGKILL and waitpid its /proc entry is
  // gone.
  r.peakKb = statusField(pid, "VmHWM:");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return r;
}

// Takes the upper of the two middle values when the count is even: {1,2,3,4} gives 3; an empty
// list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, even when the argument is 0 or not a number.
  const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 20;
  // Written without spaces, as plain() returns the text "ne yapmak istersiniz?".
  const std::string marker = "neyapmakistersiniz";
  struct Subject {
    const char* name;
    std::vector<std::string> argv;
  } subjects[] = {
      {"tavlon", {TAVLON_BIN}},
      {"tavlon, static", {TAVLON_STATIC_BIN}},
      {"whiptail --menu",
       {"/usr/bin/whiptail", "--menu", "Ana Menü — ne yapmak istersiniz?", "15", "60", "3",
        "create", "1. Bot Oluşturma İşlemleri", "wiki", "2. Wiki / Yardım", "exit", "3. Çıkış"}},
      {"bare C prompt", {MIN_PROMPT_BIN}},
  };
  std::printf("%d runs each, interleaved, 160x40 pty; idle: 3 s at the question\n\n", runs);
  std::printf("%-16s %10s %8s %8s %10s %10s %14s\n", "program", "median ms", "min ms", "CPU ms",
              "peak KiB", "idle CPU%", "idle wake-ups");
  struct Tally {
    bool present = false;
    std::vector<double> times, cpu;
    long peak = 0;
  };
  constexpr std::size_t kSubjects = sizeof subjects / sizeof subjects[0];
  Tally tally[kSubjects];
  for (std::size_t k = 0; k < kSubjects; ++k) {
    // A program that is not executable is skipped in every round and reported as missing.
    tally[k].present = access(subjects[k].argv[0].c_str(), X_OK) == 0;
  }
  // One start-up of each program per round, the order turned by one each round: a change of
  // the machine's load then reaches every program alike, and none always runs first.
  for (int i = 0; i < runs; ++i) {
    for (std::size_t n = 0; n < kSubjects; ++n) {
      // With four programs, round 1 runs them in the order 1, 2, 3, 0.
      const std::size_t k = (n + static_cast<std::size_t>(i)) % kSubjects;
      if (!tally[k].present) continue;
      const Result r = measure(subjects[k].argv, marker, 0);
      if (!r.ok) continue;
      tally[k].times.push_back(r.startMs);
      tally[k].cpu.push_back(r.startCpuMs);
      // The peak kept is the largest over all rounds.
      tally[k].peak = std::max(tally[k].peak, r.peakKb);
    }
  }
  for (std::size_t k = 0; k < kSubjects; ++k) {
    const Subject& s = subjects[k];
    Tally& t = tally[k];
    if (!t.present) {
      std::printf("%-16s missing: %s\n", s.name, s.argv[0].c_str());
      continue;
    }
    // One more run per program, watched for 3 s at the question, gives the idle figures.
    const Result idle = measure(s.argv, marker, 3000);
    if (t.times.empty() || !idle.ok) {
      std::printf("%-16s did not show %s\n", s.name, marker.c_str());
      continue;
    }
    std::printf("%-16s %10.2f %8.2f %8.2f %10ld %10.3f %14ld\n", s.name, median(t.times),
                *std::min_element(t.times.begin(), t.times.end()), median(t.cpu),
                std::max(t.peak, idle.peakKb), idle.idleCpuPercent, idle.idleSwitches);
  }
  // Without an argument the probe turns its spinner for 7 s, which covers the 5 s window and the
  // 300 ms before it.
  const Result spin = measure({SPINNER_PROBE_BIN}, "Paketlerkuruluyor", 5000);
  if (spin.ok) {
    std::printf("\nspinner (5 s while it turns): %.3f%% of one core, %.2f frames/s, %ld wake-ups\n",
                spin.idleCpuPercent, spin.framesPerSecond, spin.idleSwitches);
  }
  // The same with a program writing 50 lines a second under it: the CPU of the spinner's
  // process (its drawing thread and the thread reading the program's output), not the program's.
  const Result lines = measure({SPINNER_PROBE_BIN, "lines"}, "Paketlerkuruluyor", 5000);
  // The gap between this run and the "lines" run is the cost of drawing the progress line, apart
  // from reading it.
  const Result unshown = measure({SPINNER_PROBE_BIN, "unshown"}, "Paketlerkuruluyor", 5000);
  if (lines.ok && unshown.ok) {
    std::printf(
        "spinner with progress line (5 s, 50 lines/s): %.3f%% of one core, %.2f frames/s, "
        "%ld wake-ups; the same program with its lines not shown: %.3f%%, %ld wake-ups\n",
        lines.idleCpuPercent, lines.framesPerSecond, lines.idleSwitches, unshown.idleCpuPercent,
        unshown.idleSwitches);
  }
  return 0;
}
