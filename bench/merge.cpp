// Time of the configuration merge on large commented templates, beside libfyaml's own parse and
// emit of the same text. Sizes double so that a linear merge shows a constant time per MiB.
#include <libfyaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"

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

int main() {
  const std::vector<botInfo> bots = {{"Oyuncu_1", "123456", "survival", "evim"},
                                     {"abc", "yes", "skyblock", ""}};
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
  return 0;
}
