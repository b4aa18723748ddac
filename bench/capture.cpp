// Capture throughput and peak memory of run() next to a plain C poll-and-read loop, both reading
// the same writer (this program started again with --write) through two pipes.
//
//   capture [stdout MiB] [stderr MiB] [rounds]      default: 1024 64 3
//
// Each measurement runs in a forked process of its own, so that its peak resident size
// (VmHWM) is its own; peak memory is reported as (VmHWM - VmRSS before) / bytes captured.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sys/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writer: n bytes of a fixed pattern to fd, in 64 KiB writes.
void pour(int fd, long long n) {
  // One 64 KiB block of a repeating alphabet is written again and again; the reader only counts
  // the bytes it gets, so the content is never checked.
  static char block[64 * 1024];
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = char('a' + i % 26);
  while (n > 0) {
    // Each write is at most the block's size: for n = 100000 the writes are 65536 bytes, then
    // 34464.
    long long chunk = n < (long long)sizeof block ? n : (long long)sizeof block;
    ssize_t w = write(fd, block, std::size_t(chunk));
    // An interrupted write is tried again; any other failure ends the writer with status 1, so the
    // capture falls short and main reports the byte count it got against the one it wanted.
    if (w < 0) {
      if (errno == EINTR) continue;
      std::exit(1);
    }
    // A short write takes off only what was written, and the next pass writes the rest.
    n -= w;
  }
}

int writerMain(long long out, long long err) {
  // stderr is written on a second thread while stdout is written here, so both pipes fill at the
  // same time and a capture must drain both to let the writer finish.
  std::thread t([&] { pour(2, err); });
  pour(1, out);
  t.join();
  return 0;
}

// The field's value in kB. The field name includes its colon, and strtol skips the spaces after
// it; the last matching line wins, and -1 means the file could not be opened or had no such line.
long statusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  std::size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, len) == 0) value = std::strtol(line + len + 1, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

// A growing capture buffer; data comes from realloc and is freed by plainCapture.
struct Buf {
  char* data = nullptr;
  std::size_t size = 0, cap = 0;
};

// The plain C loop: fork, exec, poll both pipes, read straight into realloc-grown buffers.
long long plainCapture(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child closes all four pipe ends after copying the write ends to 1 and 2, so only the
    // writer holds them and the reader sees EOF once it exits.
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // If exec fails, status 127 ends the child and the capture comes back empty.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or read() would never return 0 and the loop would not
  // end.
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  Buf bufs[2];
  // The number of pipes not yet at EOF or error.
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable so that a closed pipe is read once more, returns 0
      // and is closed; poll skips entries set to -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Buf& b = bufs[i];
      // The buffer doubles whenever less than 64 KiB is free: with size 100000 and cap 131072 only
      // 31072 bytes are free, so cap becomes 262144.
      if (b.cap - b.size < 65536) {
        b.cap = b.cap ? b.cap * 2 : 65536;
        b.data = static_cast<char*>(std::realloc(b.data, b.cap));
      }
      ssize_t n = read(fds[i].fd, b.data + b.size, b.cap - b.size);
      if (n < 0 && errno == EINTR) continue;
      // Both EOF (0) and a read error close that pipe and count it as finished.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        b.size += std::size_t(n);
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  // Only the total is returned; the captured bytes are freed unread.
  long long total = (long long)(bufs[0].size + bufs[1].size);
  std::free(bufs[0].data);
  std::free(bufs[1].data);
  return total;
}

long long runCapture(const std::vector<std::string>& args) {
  runResult r = run(args);
  // A failed run gives -1, which can never equal the wanted count, so main reports it.
  if (!r.ok) return -1;
  return (long long)(r.stdout.size() + r.stderr.size());
}

struct Sample {
  double seconds;
  long peakKiB;
  long long bytes;
};

// One measurement in a fresh process.
Sample measure(bool plain, const std::vector<std::string>& args) {
  // This pipe carries the child's Sample back to the parent as raw bytes.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The child reads its own resident size just before capturing, so the peak reported is the
    // growth during this one capture only.
    long before = statusKiB("VmRSS:");
    auto t0 = Clock::now();
    long long bytes = plain ? plainCapture(args) : runCapture(args);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Sample out{s, statusKiB("VmHWM:") - before, bytes};
    if (write(fds[1], &out, sizeof out) != ssize_t(sizeof out)) _exit(1);
    // _exit keeps the child from flushing the copy of stdout it inherited at fork, which would
    // print the table's lines twice.
    _exit(0);
  }
  close(fds[1]);
  Sample s{};
  // If the child died before writing its Sample, bytes becomes -1 and main reports the shortfall.
  if (read(fds[0], &s, sizeof s) != ssize_t(sizeof s)) s.bytes = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with --write, the program becomes the writer that both capture methods read.
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    return writerMain(std::atoll(argv[2]), std::atoll(argv[3]));
  }
  long long outMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
  long long errMiB = argc > 2 ? std::atoll(argv[2]) : 64;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  char self[4096];
  // readlink does not end the text with a NUL, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  // MiB become bytes by a shift of 20: 1024 MiB gives 1073741824.
  std::vector<std::string> args = {self, "--write", std::to_string(outMiB << 20),
                                   std::to_string(errMiB << 20)};
  // With the defaults, (1024 + 64) << 20 = 1140850688 bytes must come through each capture.
  const long long want = (outMiB + errMiB) << 20;
  std::printf("capturing %lld MiB stdout + %lld MiB stderr, %d rounds\n", outMiB, errMiB, rounds);
  std::printf("%-6s %6s %10s %10s %12s\n", "round", "what", "seconds", "MiB/s", "peak/bytes");
  // Index 1 holds the plain loop's figures and index 0 holds run()'s, following the plain flag.
  double best[2] = {1e9, 1e9};
  double worstPeak[2] = {0, 0};
  for (int r = 1; r <= rounds; ++r) {
    for (int plain = 1; plain >= 0; --plain) {
      Sample s = measure(plain, args);
      if (s.bytes != want) {
        std::printf("round %d %s: captured %lld bytes, wanted %lld\n", r, plain ? "plain" : "run",
                    s.bytes, want);
        return 1;
      }
      // Peak KiB is turned into bytes and divided by the bytes captured: 1.5 means 1.5 resident
      // bytes for each captured byte.
      double peak = double(s.peakKiB) * 1024.0 / double(want);
      std::printf("%-6d %6s %10.3f %10.0f %12.3f\n", r, plain ? "plain" : "run", s.seconds,
                  double(want) / 1048576.0 / s.seconds, peak);
      if (s.seconds < best[plain]) best[plain] = s.seconds;
      if (peak > worstPeak[plain]) worstPeak[plain] = peak;
    }
  }
  // best[1] / best[0] is the plain time over run's time, so a value above 1 means run() was
  // faster.
  std::printf("best: plain %.3f s, run %.3f s; run throughput = %.2fx plain\n", best[1], best[0],
              best[1] / best[0]);
  std::printf("worst peak/bytes: plain %.3f, run %.3f\n", worstPeak[1], worstPeak[0]);
  return 0;
}
