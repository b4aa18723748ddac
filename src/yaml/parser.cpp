// Running libfyaml's event parser with its messages collected, and what the readers take from
// its tokens: text, position, scalar style.
#include <libfyaml.h>

#include <cstddef>

#include "sys/text.h"
#include "yaml/detail.h"
#include "yaml/yaml.h"

namespace platform::yaml {
namespace detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Diagnostics

// Collects libfyaml's messages instead of letting it print them on stderr.
class Diagnostics {
 public:
  // Sends libfyaml's messages to output() instead of a file and has errors collected, so message()
  // can report the first one; if fy_diag_create fails, diag_ stays null and the parser is given no
  // diag.
  Diagnostics() {
    fy_diag_cfg cfg;
    fy_diag_cfg_default(&cfg);
    cfg.fp = nullptr;
    cfg.output_fn = &Diagnostics::output;
    cfg.user = this;
    cfg.colorize = false;
    diag_ = fy_diag_create(&cfg);
    if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  }
  ~Diagnostics() {
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  // Copies are refused because the fy_diag holds this object's address as its user pointer, and
  // two copies would destroy the same fy_diag.
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  fy_diag* get() const { return diag_; }

  /// The first collected error as "line:column: text", else what was printed, else fallback.
  std::string message(std::string_view fallback) const {
    if (diag_ != nullptr) {
      void* iter = nullptr;
      // Only the first collected error is used, with its line and column as libfyaml stores them.
      if (fy_diag_error* err = fy_diag_errors_iterate(diag_, &iter); err != nullptr) {
        std::string out = std::to_string(err->line) + ":" + std::to_string(err->column) + ": ";
        out += err->msg != nullptr ? err->msg : "error";
        return out;
      }
    }
    // With nothing collected, the trimmed printed text is used; if that is empty too, the caller's
    // fallback is returned, e.g. "invalid YAML" from runParserHere.
    std::string printed(trimView(output_));
    return printed.empty() ? std::string(fallback) : printed;
  }

 private:
  // Static because libfyaml takes a plain function; user is the Diagnostics set in the
  // constructor, so that object must outlive the fy_diag.
  static void output(fy_diag*, void* user, const char* buf, size_t len) {
    static_cast<Diagnostics*>(user)->output_.append(buf, len);
  }
  fy_diag* diag_ = nullptr;
  std::string output_;
};

fy_parse_cfg parseConfig(Diagnostics& diag, unsigned flags) {
  fy_parse_cfg cfg{};
  // FYPCF_QUIET is always added to the caller's flags, e.g. FYPCF_ALLOW_DUPLICATE_KEYS becomes
  // both.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | flags);
  cfg.diag = diag.get();
  return cfg;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Running the parser

// libfyaml 0.7.12 silently stops at a NUL byte or at a byte that is not UTF-8 (inside a
// comment, say) and reports a complete stream, so such text would lose everything after it.
std::optional<std::string> unreadableByte(std::string_view text) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = decodeUtf8(text, i);
    if (!c || *c == 0) {
      return std::to_string(line) + ":" +
             std::to_string(codePointCount(text.substr(lineStart, at - lineStart)) + 1) +
             (c ? ": NUL character" : ": invalid UTF-8");
    }
    if (*c == '\n') ++line, lineStart = i;
  }
  return std::nullopt;
}

// With destroy false, the parser is never destroyed, as probeInChild needs in its child process.
ParserRun runParserHere(std::string_view text, unsigned flags, const EventHandler& onEvent,
                        bool destroy) {
  ParserRun run;
  Diagnostics diag;
  fy_parse_cfg cfg = parseConfig(diag, flags);
  fy_parser* parser = fy_parser_create(&cfg);
  if (parser == nullptr) {
    run.error = "YAML reader could not start";
    return run;
  }
  if (fy_parser_set_string(parser, text.data(), text.size()) != 0) {
    if (destroy) fy_parser_destroy(parser);
    run.error = "YAML reader could not take the text";
    return run;
  }
  // Each event is freed as soon as onEvent returns, so the handler must not keep the pointer; a
  // false return stops reading and marks the run stoppedEarly.
  while (fy_event* event = fy_parser_parse(parser)) {
    const bool more = onEvent(event);
    fy_parser_event_free(parser, event);
    if (!more) {
      run.stoppedEarly = true;
      break;
    }
  }
  // The stream error is checked even after an early stop; parse() ignores it when stoppedEarly is
  // set.
  if (fy_parser_get_stream_error(parser)) run.error = diag.message("invalid YAML");
  if (destroy) fy_parser_destroy(parser);
  return run;
}

// ---------------------------------------------------------------------------------------------
// Tokens

std::string tokenText(fy_token* token) {
  size_t len = 0;
  const char* p = token != nullptr ? fy_token_get_text(token, &len) : nullptr;
  return p != nullptr ? std::string(p, len) : std::string();
}

std::string markText(fy_token* token) {
  const fy_mark* m = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (m == nullptr) return "";
  return std::to_string(m->line + 1) + ":" + std::to_string(m->column + 1) + ": ";
}

std::string tooDeepMessage(fy_token* start) {
  return markText(start) + "collections nested deeper than " + std::to_string(kMaxDepth) +
         " levels";
}

ScalarStyle styleOf(fy_token* value) {
  switch (fy_scalar_token_get_style(value)) {
    case FYSS_SINGLE_QUOTED:
      return ScalarStyle::SingleQuoted;
    case FYSS_DOUBLE_QUOTED:
      return ScalarStyle::DoubleQuoted;
    case FYSS_LITERAL:
      return ScalarStyle::Literal;
    case FYSS_FOLDED:
      return ScalarStyle::Folded;
    // Plain and any style not listed here both map to Plain.
    default:
      return ScalarStyle::Plain;
  }
}

}  // namespace detail

}  // namespace platform::yaml
