// Time of the configuration merge on large commented templates, beside libfyaml's own parse and
// emit of the same text. Sizes double so that a linear merge shows a constant time per MiB.
#include <libfyaml.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "install/config.h"

namespace {

// A plugin-style configuration: comment blocks, end-of-line comments, nested mappings, lists,
// quoted texts, a block scalar and commented-out items; about 11 keys per section.
std::string makeTemplate(std::size_t sections, std::size_t* keys) {
  std::string out = "# Generated settings file\n\n";
  *keys = 0;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::string n = std::to_string(i);
    out += "# Section " + n + ": what it does and why one would change it.\n";
    out += "# A second line of explanation for section " + n + ".\n";
    out += "section-" + n + ":\n";
    out += "  # Shown to players when they join.\n";
    out += "  message: 'Hoş geldin oyuncu " + n + "'   # quoted text\n";
    out += "  enabled: true\n";
    out += "  limit: " + std::to_string(i * 7 % 1000) + "\n";
    out += "  commands:\n    - /spawn\n    - \"/warp " + n + "\"\n";
    out += "    # - /disabled\n";
    out += "  nested:\n    depth: 2\n    name: inner-" + n + "\n";
    out += "  motd: |\n    line one of " + n + "\n    line two\n";
    out += "  unset:\n  #  - commented item\n\n";
    *keys += 11;
  }
  return out;
}

// Peak resident memory of this process so far, in KiB (VmHWM).
long peakKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// The largest templates the program reads, 4 MiB: the commented one above, and one made of the
// smallest nodes YAML has ("- a" lines), where a merge needs the most memory per byte.
constexpr std::size_t kMaxTemplate = 4 << 20;

std::string templateOfShape(std::string_view shape) {
  std::string t;
  if (shape == "commented") {
    std::size_t keys = 0, sections = 1000;
    while (makeTemplate(sections + 500, &keys).size() <= kMaxTemplate) sections += 500;
    while (makeTemplate(sections + 10, &keys).size() <= kMaxTemplate) sections += 10;
    t = makeTemplate(sections, &keys);
  } else {
    t = "items:\n";
    while (t.size() + 6 <= kMaxTemplate) t += "  - a\n";
  }
  return t;
}

const std::vector<botInfo> kBots = {{"Oyuncu_1", "123456", "survival", "evim"},
                                    {"abc", "yes", "skyblock", ""}};

// Run as "merge --peak <shape>" in a process of its own, so that its peak is the merge's.
int printPeakOfOneMerge(std::string_view shape) {
  const std::string tmpl = templateOfShape(shape);
  const long before = peakKiB();
  ConfigText c = buildConfig(tmpl, "play.example.net", 25565, "1.20", kBots);
  const long during = peakKiB();
  std::printf(
      "peak %-10s %8zu bytes, %s: %7ld KiB with the template built, %7ld KiB after the merge\n",
      std::string(shape).c_str(), tmpl.size(), c.error ? "refused" : "merged", before, during);
  return 0;
}

void peakInFreshProcess(const char* shape) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "merge", "--peak", shape, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

template <typename F>
double bestMillis(int runs, F&& fn) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--peak") return printPeakOfOneMerge(argv[2]);
  const std::vector<botInfo>& bots = kBots;
  std::printf("%10s %8s %12s %12s %12s %7s\n", "bytes", "keys", "merge ms", "libfyaml ms",
              "merge ms/MiB", "ratio");
  for (std::size_t sections : {1100u, 2200u, 4400u, 8800u}) {
    std::size_t keys = 0;
    const std::string tmpl = makeTemplate(sections, &keys);
    const int runs = 7;
    std::size_t outBytes = 0;
    const double merge = bestMillis(runs, [&] {
      ConfigText c = buildConfig(tmpl, "play.example.net", 25565, "1.20", bots);
      if (c.error) std::printf("merge failed: %s\n", c.error->message.c_str());
      outBytes = c.text.size();
    });
    // libfyaml reads the same text into its document tree and writes it back, block style.
    // Repeated keys are allowed: its check for them is quadratic in a mapping's size.
    const double library = bestMillis(runs, [&] {
      fy_parse_cfg cfg{};
      cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_PARSE_COMMENTS |
                                                  FYPCF_ALLOW_DUPLICATE_KEYS);
      fy_document* doc = fy_document_build_from_string(&cfg, tmpl.data(), tmpl.size());
      char* text = fy_emit_document_to_string(
          doc, static_cast<fy_emitter_cfg_flags>(FYECF_MODE_BLOCK | FYECF_INDENT_2));
      outBytes += text != nullptr ? 0 : 1;
      std::free(text);
      fy_document_destroy(doc);
    });
    std::printf("%10zu %8zu %12.2f %12.2f %12.2f %6.2fx\n", tmpl.size(), keys, merge, library,
                merge / (static_cast<double>(tmpl.size()) / (1024.0 * 1024.0)), merge / library);
  }
  peakInFreshProcess("commented");
  peakInFreshProcess("list");
  return 0;
}
