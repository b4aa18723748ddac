// YAML node tree over libfyaml that keeps comments, our own block writer, and a strict reader.
//
// libfyaml's event parser gives the nodes and the source position of every token. Comments are
// taken from the source text between tokens, so none is lost to the library's own attachment
// rules: a comment after a token on its line is that node's line comment; comment lines go to
// the next node, or to the end of a block collection they are indented into.
#include "platform/yaml.h"

#include <fcntl.h>
#include <libfyaml.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "platform/fd.h"
#include "platform/text.h"

namespace platform::yaml {
namespace {

// ---------------------------------------------------------------------------------------------
// Diagnostics

// Collects libfyaml's messages instead of letting it print them on stderr.
class Diagnostics {
 public:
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
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  fy_diag* get() const { return diag_; }

  /// The first collected error as "line:column: text", else what was printed, else fallback.
  std::string message(std::string_view fallback) const {
    if (diag_ != nullptr) {
      void* iter = nullptr;
      if (fy_diag_error* err = fy_diag_errors_iterate(diag_, &iter); err != nullptr) {
        std::string out = std::to_string(err->line) + ":" + std::to_string(err->column) + ": ";
        out += err->msg != nullptr ? err->msg : "error";
        return out;
      }
    }
    std::string printed(trimView(output_));
    return printed.empty() ? std::string(fallback) : printed;
  }

 private:
  static void output(fy_diag*, void* user, const char* buf, size_t len) {
    static_cast<Diagnostics*>(user)->output_.append(buf, len);
  }
  fy_diag* diag_ = nullptr;
  std::string output_;
};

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

fy_parse_cfg parseConfig(Diagnostics& diag, unsigned flags) {
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | flags);
  cfg.diag = diag.get();
  return cfg;
}

// ---------------------------------------------------------------------------------------------
// Running the parser

// libfyaml 0.7.12 hands a simple key back to its pool twice when, after the ':' of a key inside
// an explicit ("? ") key, it refuses a tab before a block indicator ("a:\t- b"); destroying that
// parser then crashes. The refusal needs a '?' in the text and a ':' followed by blanks holding
// a tab and then one of "?:|>" or "- "; texts that have both are read in a child process first.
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

struct ParserRun {
  bool stoppedEarly = false;         // onEvent asked to stop
  std::optional<std::string> error;  // the reader's message
};

// Feeds libfyaml's events for text to onEvent until it returns false or the stream ends.
// Without destroy the parser is left to the process's end (the child's reading).
template <typename OnEvent>
ParserRun runParserHere(std::string_view text, unsigned flags, OnEvent& onEvent, bool destroy) {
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
  while (fy_event* event = fy_parser_parse(parser)) {
    const bool more = onEvent(event);
    fy_parser_event_free(parser, event);
    if (!more) {
      run.stoppedEarly = true;
      break;
    }
  }
  if (fy_parser_get_stream_error(parser)) run.error = diag.message("invalid YAML");
  if (destroy) fy_parser_destroy(parser);
  return run;
}

// Reads text once in a child that never destroys its parser and returns its message, if the
// reading ran into one (or the child did not report back).
template <typename OnEvent>
std::optional<std::string> probeInChild(std::string_view text, unsigned flags, OnEvent onEvent) {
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

// runParserHere, made safe from the crash above: a text that may take libfyaml's faulty path
// is read in a child first, and a reading that runs into an error there is not repeated here.
template <typename OnEvent>
ParserRun runParser(std::string_view text, unsigned flags, OnEvent onEvent) {
  if (mayTripTabRefusal(text)) {
    if (auto error = probeInChild(text, flags, onEvent)) {
      ParserRun run;
      run.error = std::move(error);
      return run;
    }
  }
  return runParserHere(text, flags, onEvent, true);
}

// ---------------------------------------------------------------------------------------------
// Tokens

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool valid = false;
};

Span spanOf(fy_token* token) {
  if (token == nullptr) return {};
  const fy_mark* s = fy_token_start_mark(token);
  const fy_mark* e = fy_token_end_mark(token);
  if (s == nullptr || e == nullptr) return {};
  return {s->input_pos, std::max(s->input_pos, e->input_pos), true};
}

std::string tokenText(fy_token* token) {
  size_t len = 0;
  const char* p = token != nullptr ? fy_token_get_text(token, &len) : nullptr;
  return p != nullptr ? std::string(p, len) : std::string();
}

// libfyaml gives a tag token's text with its handle resolved ("tag:yaml.org,2002:str").
std::string fullTag(fy_token* token) { return tokenText(token); }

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
    default:
      return ScalarStyle::Plain;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---------------------------------------------------------------------------------------------
// Reading into the node tree

class Builder {
 public:
  explicit Builder(std::string_view source) : src_(source) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < src_.size(); ++i) {
      if (src_[i] == '\n') lineStarts_.push_back(i + 1);
    }
  }

  std::vector<Document> take() { return std::move(docs_); }
  /// True once the first document has been closed off.
  bool firstDone() const { return firstDone_; }

  void handle(fy_event* e) {
    switch (e->type) {
      case FYET_DOCUMENT_START:
        documentStart(e);
        break;
      case FYET_DOCUMENT_END:
        documentEnd(e);
        break;
      case FYET_STREAM_END:
        closeOpenDocument(src_.size());
        break;
      case FYET_SCALAR: {
        fy_token* value = fy_event_get_token(e);
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::Scalar;
        node->text = tokenText(value);
        node->style = styleOf(value);
        open(std::move(node), e, value, false, false);
        break;
      }
      case FYET_ALIAS: {
        fy_token* value = fy_event_get_token(e);
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::Alias;
        node->text = tokenText(value);
        open(std::move(node), e, value, false, false);
        break;
      }
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        fy_token* start = fy_event_get_token(e);
        const fy_token_type type = fy_token_get_type(start);
        const bool flow = type == FYTT_FLOW_MAPPING_START || type == FYTT_FLOW_SEQUENCE_START;
        auto node = std::make_unique<Node>();
        node->kind = e->type == FYET_MAPPING_START ? NodeKind::Mapping : NodeKind::Sequence;
        node->flow = flow;
        open(std::move(node), e, start, true, !flow);
        break;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        close(fy_event_get_token(e));
        break;
      default:
        break;
    }
  }

 private:
  struct Pending {
    std::string text;  // empty for a blank line
    std::size_t column = 0;
    std::size_t pos = 0;
  };
  struct Open {
    Node* node;
    std::size_t column;  // of the first entry (block only)
    std::size_t indent;  // comment lines at this column or deeper stay inside (block only)
    bool block;
  };

  std::size_t lineStart(std::size_t pos) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    return *(it - 1);
  }

  void pushBlank() {
    if (!pending_.empty() && pending_.back().text.empty()) return;
    pending_.push_back({});
  }

  // Collects the comments and blank lines of the source between two tokens.
  void scanGap(std::size_t from, std::size_t to) {
    to = std::min(to, src_.size());
    for (std::size_t i = from; i < to; ++i) {
      const char c = src_[i];
      if (c == '\n') {
        std::size_t j = i + 1;
        while (j < to && (src_[j] == ' ' || src_[j] == '\t' || src_[j] == '\r')) ++j;
        if (j < to && src_[j] == '\n') pushBlank();
        continue;
      }
      if (c != '#' || (i > 0 && !isBlank(src_[i - 1]))) continue;
      std::size_t eol = src_.find('\n', i);
      if (eol == std::string_view::npos) eol = src_.size();
      std::size_t stop = eol;
      while (stop > i && isBlank(src_[stop - 1])) --stop;
      std::string text(src_.substr(i, stop - i));
      const std::size_t ls = lineStart(i);
      if (lastOwner_ != nullptr && lastPos_ > ls) {
        // The last token ended on this line: the comment stands at its end.
        if (!lastOwner_->lineComment.empty()) lastOwner_->lineComment += ' ';
        lastOwner_->lineComment += text;
      } else {
        pending_.push_back({std::move(text), i - ls, i});
      }
      i = eol - 1;
    }
    lastPos_ = std::max(lastPos_, to);
  }

  // Gives the comment lines that are indented into the block collections that ended before
  // them to those collections, innermost first; the rest stay pending.
  void resolveClosings() {
    for (const Open& c : closing_) {
      std::size_t take = 0;
      for (std::size_t k = 0; k < pending_.size(); ++k) {
        if (pending_[k].text.empty()) continue;
        if (pending_[k].column < c.indent) break;
        take = k + 1;
      }
      for (std::size_t k = 0; k < take; ++k) c.node->endComments.push_back(pending_[k].text);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    }
    closing_.clear();
  }

  // Comment lines indented deeper than the entry that starts now still belong to the one
  // before it, as commented-out items under a key without a value do.
  void givePreviousEntry() {
    if (stack_.empty() || !stack_.back().block || pending_.empty()) return;
    Node& parent = *stack_.back().node;
    if (parent.children.empty()) return;
    if (parent.kind == NodeKind::Mapping && parent.children.size() % 2 == 1) return;
    std::size_t take = 0;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      if (pending_[k].text.empty()) continue;
      if (pending_[k].column <= stack_.back().column) break;
      take = k + 1;
    }
    Node& previous = *parent.children.back();
    for (std::size_t k = 0; k < take; ++k) previous.endComments.push_back(pending_[k].text);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  }

  // A comment after a block scalar's "|" or ">" indicator on a line that holds no other token:
  // the only gap lines with those characters are block scalar headers.
  void takeHeaderComment(Node& node) {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->text.empty()) continue;
      const std::string_view before = src_.substr(it->pos - it->column, it->column);
      if (before.find_first_of("|>") == std::string_view::npos) continue;
      if (!node.lineComment.empty()) node.lineComment += ' ';
      node.lineComment += it->text;
      pending_.erase(std::next(it).base());
      return;
    }
  }

  std::vector<std::string> drainPending() {
    std::vector<std::string> out;
    out.reserve(pending_.size());
    for (Pending& p : pending_) out.push_back(std::move(p.text));
    pending_.clear();
    return out;
  }

  void attachPending(Node& node) {
    if (pending_.empty()) return;
    if (docFirst_ && !docs_.empty()) {
      // The comment block that a blank line separates from the first node is the file's header.
      std::size_t lastBlank = pending_.size();
      for (std::size_t k = 0; k < pending_.size(); ++k) {
        if (pending_[k].text.empty()) lastBlank = k;
      }
      if (lastBlank < pending_.size()) {
        for (std::size_t k = 0; k <= lastBlank; ++k) {
          docs_.back().comments.push_back(pending_[k].text);
        }
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(lastBlank) + 1);
      }
    }
    docFirst_ = false;
    for (Pending& p : pending_) node.comments.push_back(std::move(p.text));
    pending_.clear();
  }

  void open(std::unique_ptr<Node> node, fy_event* e, fy_token* main, bool collection, bool block) {
    fy_token* anchor = fy_event_get_anchor_token(e);
    fy_token* tag = fy_event_get_tag_token(e);
    if (node->kind == NodeKind::Alias) anchor = tag = nullptr;  // the token is the alias itself
    if (anchor != nullptr) node->anchor = tokenText(anchor);
    if (tag != nullptr) node->tag = fullTag(tag);
    Span spans[3] = {spanOf(anchor), spanOf(tag), spanOf(main)};
    std::sort(std::begin(spans), std::end(spans), [](const Span& a, const Span& b) {
      if (a.valid != b.valid) return a.valid;
      return a.start < b.start;
    });
    // A block collection without properties hands the comments above it to its first entry.
    const bool defer = block && anchor == nullptr && tag == nullptr;
    Node* raw = node.get();
    bool first = true;
    for (const Span& s : spans) {
      if (!s.valid) continue;
      if (s.start > lastPos_) scanGap(lastPos_, s.start);
      if (first) {
        if (raw->style == ScalarStyle::Literal || raw->style == ScalarStyle::Folded) {
          takeHeaderComment(*raw);
        }
        resolveClosings();
        givePreviousEntry();
        if (!defer) attachPending(*raw);
        first = false;
      }
      lastPos_ = std::max(lastPos_, s.end);
      if (s.end > s.start) lastOwner_ = raw;
    }
    // Nothing follows a block scalar on its last line; its end mark can reach into the next.
    if (raw->style == ScalarStyle::Literal || raw->style == ScalarStyle::Folded) {
      lastOwner_ = nullptr;
    }
    if (first) {
      resolveClosings();
      givePreviousEntry();
      if (!defer) attachPending(*raw);
    }

    std::size_t column = 0;
    std::size_t indent = 0;
    if (collection && block) {
      const Span start = spanOf(main).valid ? spanOf(main) : spans[0];
      column = start.start - lineStart(start.start);
      indent = column;
      // A sequence written at its key's column: comment lines there belong to the parent.
      if (!stack_.empty() && stack_.back().block && column <= stack_.back().column) {
        indent = stack_.back().column + 1;
      }
    }
    if (stack_.empty()) {
      if (docs_.empty()) docs_.emplace_back();
      // A second root cannot come from the parser; it is kept aside rather than freed under
      // the stack that still points at it.
      (docs_.back().root ? orphans_.emplace_back() : docs_.back().root) = std::move(node);
    } else {
      stack_.back().node->children.push_back(std::move(node));
    }
    if (collection) stack_.push_back({raw, column, indent, block});
  }

  void close(fy_token* end) {
    if (stack_.empty()) return;
    Open top = stack_.back();
    stack_.pop_back();
    if (top.block) {
      closing_.push_back(top);
      return;
    }
    const Span s = spanOf(end);
    if (s.valid && s.start > lastPos_) scanGap(lastPos_, s.start);
    resolveClosings();
    for (std::string& line : drainPending()) top.node->endComments.push_back(std::move(line));
    if (s.valid) {
      lastPos_ = std::max(lastPos_, s.end);
      if (s.end > s.start) lastOwner_ = top.node;
    }
  }

  // Comments up to pos end the document that is still open.
  void closeOpenDocument(std::size_t pos) {
    if (pos > lastPos_) scanGap(lastPos_, pos);
    resolveClosings();
    if (docOpen_ && !docs_.empty()) {
      for (std::string& line : drainPending()) docs_.back().endComments.push_back(std::move(line));
      // Blank lines at the very end carry nothing.
      auto& end = docs_.back().endComments;
      while (!end.empty() && end.back().empty()) end.pop_back();
      docOpen_ = false;
      firstDone_ = true;
    }
  }

  void documentStart(fy_event* e) {
    const Span s = spanOf(fy_event_get_token(e));
    const bool explicitStart = !fy_document_event_is_implicit(e) && s.valid && s.end > s.start;
    if (explicitStart) closeOpenDocument(s.start);
    docs_.emplace_back();
    docOpen_ = false;
    docFirst_ = true;
    stack_.clear();
    closing_.clear();
    if (explicitStart) {
      lastPos_ = std::max(lastPos_, s.end);
      lastOwner_ = nullptr;
    }
    // Comments before an explicit "---" of the first document are its header.
    if (docs_.size() == 1) {
      for (std::string& line : drainPending()) docs_.back().comments.push_back(std::move(line));
    }
  }

  void documentEnd(fy_event* e) {
    const Span s = spanOf(fy_event_get_token(e));
    docOpen_ = true;
    if (!fy_document_event_is_implicit(e) && s.valid && s.end > s.start) {
      closeOpenDocument(s.start);
      lastPos_ = std::max(lastPos_, s.end);
      lastOwner_ = nullptr;
    }
  }

  std::string_view src_;
  std::vector<std::size_t> lineStarts_;
  std::vector<Document> docs_;
  std::vector<Open> stack_;
  std::vector<Open> closing_;
  std::vector<Pending> pending_;
  std::vector<std::unique_ptr<Node>> orphans_;
  std::size_t lastPos_ = 0;
  Node* lastOwner_ = nullptr;
  bool docFirst_ = false;
  bool docOpen_ = false;
  bool firstDone_ = false;
};

// ---------------------------------------------------------------------------------------------
// Scalars: which form reads back as the same text

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Code points written as themselves inside quotes and plain text; the others are escaped.
bool printable(char32_t c) {
  if (c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

/// True when every character is printable (tab allowed when tabOk); invalid UTF-8 is not.
bool allPrintable(std::string_view text, bool tabOk, bool newlineOk) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\t' ? !tabOk : b == '\n' ? !newlineOk : (b < 0x20 || b == 0x7F)) return false;
      ++i;
      continue;
    }
    const std::optional<char32_t> c = decodeUtf8(text, i);
    if (!c || !printable(*c)) return false;
  }
  return true;
}

/// True when the text, written plain in block context, is read back as the same text.
bool plainSyntaxOk(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == ' ' || t.front() == '\t' || t.back() == ' ' || t.back() == '\t') return false;
  if (!allPrintable(t, false, false)) return false;
  const char c0 = t.front();
  if (std::string_view("-?:").find(c0) != std::string_view::npos) {
    if (t.size() < 2 || t[1] == ' ' || t[1] == '\t') return false;
  } else if (std::string_view(",[]{}#&*!|>'\"%@`").find(c0) != std::string_view::npos) {
    return false;
  }
  if (t.back() == ':') return false;
  if (t.find(": ") != std::string_view::npos || t.find(":\t") != std::string_view::npos) {
    return false;
  }
  if (t.find(" #") != std::string_view::npos || t.find("\t#") != std::string_view::npos) {
    return false;
  }
  if (t.substr(0, 3) == "---" || t.substr(0, 3) == "...") return false;
  return true;
}

/// True when neither a YAML 1.1 nor a 1.2 reader would take the plain text for another type.
bool readsAsText(std::string_view t) {
  static constexpr std::string_view kWords[] = {"y",     "n",     "yes",  "no", "on",   "off",
                                                "true",  "false", "null", "~",  ".inf", "-.inf",
                                                "+.inf", ".nan",  "<<",   "="};
  const std::string low = lowered(t);
  for (std::string_view w : kWords) {
    if (low == w) return false;
  }
  if (isDigit(t.front())) return false;
  if ((t.front() == '+' || t.front() == '-' || t.front() == '.') && t.size() > 1 &&
      (isDigit(t[1]) || t[1] == '.')) {
    return false;
  }
  return true;
}

std::string doubleQuoted(std::string_view t) {
  std::string out = "\"";
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\0':
          out += "\\0";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\v':
          out += "\\v";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case 0x1B:
          out += "\\e";
          continue;
        default:
          break;
      }
      if (b < 0x20 || b == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        out += buf;
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const std::size_t from = i;
    const std::optional<char32_t> c = decodeUtf8(t, i);
    if (!c) {
      out += t[from];  // not UTF-8: the strict read-back reports it
      continue;
    }
    if (printable(*c)) {
      out.append(t.substr(from, i - from));
    } else if (*c == 0x85) {
      out += "\\N";
    } else if (*c == 0x2028) {
      out += "\\L";
    } else if (*c == 0x2029) {
      out += "\\P";
    } else {
      char buf[16];
      if (*c <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(*c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(*c));
      }
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string singleQuoted(std::string_view t) {
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

/// The scalar as one line: plain, single- or double-quoted.
std::string flowScalar(const Node& n) {
  const std::string& t = n.text;
  switch (n.style) {
    case ScalarStyle::Plain:
      if (t.empty()) return {};
      return plainSyntaxOk(t) ? t : doubleQuoted(t);
    case ScalarStyle::Any:
      return plainSyntaxOk(t) && readsAsText(t) ? t : doubleQuoted(t);
    case ScalarStyle::SingleQuoted:
      return allPrintable(t, true, false) ? singleQuoted(t) : doubleQuoted(t);
    default:
      return doubleQuoted(t);
  }
}

bool isBlockStyle(const Node& n) {
  if (n.kind != NodeKind::Scalar) return false;
  if (n.style != ScalarStyle::Literal && n.style != ScalarStyle::Folded) return false;
  const std::string& t = n.text;
  if (t.find_first_not_of('\n') == std::string::npos) return false;
  return allPrintable(t, true, true) && t.find('\r') == std::string::npos;
}

/// True when the block scalar's first text line starts with white space, which then needs an
/// indentation indicator.
bool needsIndentIndicator(const Node& n) {
  const std::size_t first = n.text.find_first_not_of('\n');
  return first != std::string::npos && (n.text[first] == ' ' || n.text[first] == '\t');
}

bool isEmptyCollection(const Node& n) {
  return n.kind != NodeKind::Scalar && n.kind != NodeKind::Alias && n.children.empty();
}

bool isInline(const Node& n) {
  return n.kind == NodeKind::Alias || (n.kind == NodeKind::Scalar && !isBlockStyle(n)) ||
         isEmptyCollection(n);
}

/// Tag in the shortest form that names the same tag.
std::string tagText(std::string_view tag) {
  static constexpr std::string_view kCore = "tag:yaml.org,2002:";
  const auto shorthandOk = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
                      std::string_view("-#;/?:@&=+$_.~*'()%").find(c) != std::string_view::npos;
      if (!ok) return false;
    }
    return true;
  };
  if (tag == "!") return "!";
  if (tag.substr(0, kCore.size()) == kCore && shorthandOk(tag.substr(kCore.size()))) {
    return "!!" + std::string(tag.substr(kCore.size()));
  }
  if (tag.size() > 1 && tag.front() == '!' && shorthandOk(tag.substr(1))) return std::string(tag);
  return "!<" + std::string(tag) + ">";
}

std::string properties(const Node& n) {
  std::string out;
  if (!n.anchor.empty()) out = "&" + n.anchor;
  if (!n.tag.empty()) {
    if (!out.empty()) out += ' ';
    out += tagText(n.tag);
  }
  return out;
}

std::string joined(std::string a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (!b.empty()) {
    a += ' ';
    a += b;
  }
  return a;
}

std::string inlineText(const Node& n) {
  if (n.kind == NodeKind::Alias) return "*" + n.text;
  std::string body;
  if (n.kind == NodeKind::Scalar) {
    body = flowScalar(n);
  } else {
    body = n.kind == NodeKind::Mapping ? "{}" : "[]";
  }
  return joined(properties(n), body);
}

// ---------------------------------------------------------------------------------------------
// Writing

constexpr std::size_t kIndent = 2;
constexpr std::size_t kMaxSimpleKey = 1024;

class Writer {
 public:
  std::string take() { return std::move(out_); }

  void document(const Document& doc, bool first) {
    comments(doc.comments, 0);
    const Node* root = doc.root.get();
    const bool bare = root != nullptr && !isInline(*root) && !isBlockStyle(*root) &&
                      properties(*root).empty() && root->lineComment.empty();
    if (bare) {
      if (!first) line("---");
      comments(root->comments, 0);
      body(*root, 0);
    } else if (root == nullptr) {
      line("---");
    } else {
      comments(root->comments, 0);
      out_ += "---";
      if (isInline(*root)) {
        std::string text = inlineText(*root);
        if (!text.empty()) out_ += " " + text;
        lineComment(root->lineComment);
        endLine();
        comments(root->endComments, 0);
      } else if (isBlockStyle(*root) && needsIndentIndicator(*root)) {
        // Readers disagree on where an indicator counts from at the top level: quote instead.
        Node quoted;
        quoted.text = root->text;
        quoted.style = ScalarStyle::DoubleQuoted;
        quoted.tag = root->tag;
        quoted.anchor = root->anchor;
        out_ += " " + inlineText(quoted);
        lineComment(root->lineComment);
        endLine();
      } else if (isBlockStyle(*root)) {
        blockScalar(*root, kIndent);
      } else {
        out_ += " " + properties(*root);
        lineComment(root->lineComment);
        endLine();
        body(*root, 0);
      }
    }
    comments(doc.endComments, 0);
  }

 private:
  void startLine(std::size_t indent) {
    if (!prefix_.empty()) {
      out_ += prefix_;
      prefix_.clear();
    } else {
      out_.append(indent, ' ');
    }
  }
  void endLine() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    out_ += '\n';
  }
  void line(std::string_view text) {
    startLine(0);
    out_ += text;
    endLine();
  }
  void lineComment(std::string_view text) {
    if (text.empty()) return;
    out_ += ' ';
    out_ += text;
  }
  // An indicator ("- ", "? ", ": ") waits for the first content line of the node after it.
  void pushIndicator(std::size_t indent, std::string_view indicator) {
    if (prefix_.empty()) {
      prefix_.assign(indent, ' ');
      prefixBase_ = indent;
    }
    prefix_ += indicator;
  }

  void comments(const std::vector<std::string>& lines, std::size_t indent) {
    if (!prefix_.empty()) indent = prefixBase_;
    for (const std::string& text : lines) {
      if (text.empty()) {
        // One blank line at most, and none at the top of the file.
        if (!out_.empty() && !(out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0)) {
          out_ += '\n';
        }
        continue;
      }
      out_.append(indent, ' ');
      out_ += text;
      out_ += '\n';
    }
  }

  void body(const Node& n, std::size_t indent) {
    if (n.kind == NodeKind::Mapping) {
      for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        pair(*n.children[i], *n.children[i + 1], indent);
      }
      if (n.children.size() % 2 == 1) pair(*n.children.back(), Node{}, indent);
    } else {
      for (const auto& item : n.children) entry(*item, indent, "- ");
    }
    comments(n.endComments, indent);
  }

  static bool simpleKey(const Node& k, std::string& text) {
    if (k.kind == NodeKind::Alias) {
      text = "*" + k.text + " ";
      return true;
    }
    if (isEmptyCollection(k)) {
      text = inlineText(k);
      return true;
    }
    if (k.kind != NodeKind::Scalar) return false;
    if (k.style == ScalarStyle::Plain && k.text.empty()) return false;
    Node flat;
    flat.text = k.text;
    flat.style = isBlockStyle(k) ? ScalarStyle::DoubleQuoted : k.style;
    text = joined(properties(k), flowScalar(flat));
    return !text.empty() && text.size() <= kMaxSimpleKey;
  }

  void pair(const Node& k, const Node& v, std::size_t indent) {
    std::string key;
    if (!simpleKey(k, key)) {
      entry(k, indent, "? ");
      entry(v, indent, ": ");
      return;
    }
    comments(k.comments, indent);
    const bool collectionValue = !isInline(v) && !isBlockStyle(v);
    // Comments above a value that is written on the key's line go above the key.
    if (!collectionValue) comments(v.comments, indent);
    startLine(indent);
    out_ += key;
    out_ += ':';
    if (isInline(v)) {
      const std::string text = inlineText(v);
      if (!text.empty()) out_ += " " + text;
      lineComment(k.lineComment);
      lineComment(v.lineComment);
      endLine();
      comments(v.endComments, indent + kIndent);
    } else if (isBlockStyle(v)) {
      blockScalar(v, indent + kIndent, k.lineComment);
    } else {
      const std::string props = properties(v);
      if (!props.empty()) out_ += " " + props;
      lineComment(k.lineComment);
      lineComment(v.lineComment);
      endLine();
      comments(v.comments, indent + kIndent);
      body(v, indent + kIndent);
    }
  }

  // A sequence entry, explicit key or explicit value: the indicator, then the node.
  void entry(const Node& n, std::size_t indent, std::string_view indicator) {
    comments(n.comments, indent);
    pushIndicator(indent, indicator);
    const std::size_t inner = indent + kIndent;
    if (isInline(n)) {
      startLine(inner);
      out_ += inlineText(n);
      lineComment(n.lineComment);
      endLine();
      comments(n.endComments, inner);
    } else if (isBlockStyle(n)) {
      startLine(inner);
      blockScalar(n, inner);
    } else {
      const std::string props = properties(n);
      if (!props.empty() || !n.lineComment.empty()) {
        startLine(inner);
        out_ += props;
        lineComment(n.lineComment);
        endLine();
      }
      body(n, inner);
    }
  }

  // Header (after what the line holds so far) and content lines at indent.
  void blockScalar(const Node& n, std::size_t indent, std::string_view keyComment = {}) {
    const std::string& t = n.text;
    std::size_t trailing = 0;
    while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
    const std::string_view content(t.data(), t.size() - trailing);
    if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_ += ' ';
    std::string header = properties(n);
    if (!header.empty()) header += ' ';
    header += n.style == ScalarStyle::Literal ? '|' : '>';
    // Content sits kIndent deeper than the line of its key or "-".
    if (needsIndentIndicator(n)) header += std::to_string(kIndent);
    if (trailing == 0) header += '-';
    if (trailing > 1) header += '+';
    out_ += header;
    lineComment(keyComment);
    lineComment(n.lineComment);
    endLine();

    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
      const std::size_t nl = content.find('\n', from);
      lines.push_back(content.substr(from, nl == std::string_view::npos ? nl : nl - from));
      if (nl == std::string_view::npos) break;
      from = nl + 1;
    }
    const auto textLine = [&](std::string_view s) {
      if (!s.empty()) out_.append(indent, ' ');
      out_ += s;
      out_ += '\n';
    };
    if (n.style == ScalarStyle::Literal) {
      for (std::string_view s : lines) textLine(s);
    } else {
      // Folding turns one line break between two lines that do not start with white space
      // into a space, so each break there needs one empty line more.
      const auto normal = [](std::string_view s) {
        return !s.empty() && s.front() != ' ' && s.front() != '\t';
      };
      std::size_t prev = std::string::npos;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].empty()) continue;
        if (prev == std::string::npos) {
          for (std::size_t e = 0; e < k; ++e) out_ += '\n';
        } else {
          const std::size_t breaks = k - prev;
          const std::size_t empties = normal(lines[prev]) && normal(lines[k]) ? breaks : breaks - 1;
          for (std::size_t e = 0; e < empties; ++e) out_ += '\n';
        }
        textLine(lines[k]);
        prev = k;
      }
    }
    for (std::size_t k = 1; k < trailing; ++k) out_ += '\n';
    // Less indented than the content, so they end the scalar instead of joining it.
    comments(n.endComments, indent - kIndent);
  }

  std::string out_;
  std::string prefix_;
  std::size_t prefixBase_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Strict reading into values

bool isIntCore(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'x')) {
    const bool hex = t[1] == 'x';
    for (char c : t.substr(2)) {
      const bool ok =
          hex ? (isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f')) : (c >= '0' && c <= '7');
      if (!ok) return false;
    }
    return true;
  }
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), isDigit);
}

bool isFloatCore(std::string_view t) {
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t from = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == from) return false;
  }
  return i == t.size();
}

Value::Type coreType(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Value::Type::Null;
  if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") {
    return Value::Type::Bool;
  }
  if (isIntCore(t)) return Value::Type::Int;
  if (isFloatCore(t)) return Value::Type::Float;
  return Value::Type::String;
}

Value::Type taggedType(std::string_view tag, Value::Type fallback) {
  static constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag == "!") return Value::Type::String;
  if (tag.substr(0, kCore.size()) != kCore) return fallback;
  const std::string_view name = tag.substr(kCore.size());
  if (name == "str") return Value::Type::String;
  if (name == "int") return Value::Type::Int;
  if (name == "float") return Value::Type::Float;
  if (name == "bool") return Value::Type::Bool;
  if (name == "null") return Value::Type::Null;
  return fallback;
}

std::string markText(fy_token* token) {
  const fy_mark* m = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (m == nullptr) return "";
  return std::to_string(m->line + 1) + ":" + std::to_string(m->column + 1) + ": ";
}

std::string describeKey(const Value& key);

// Builds values from libfyaml's events. libfyaml's own document builder checks repeated keys
// in time quadratic in a mapping's size, so the check is done here with a set per mapping.
class ValueBuilder {
 public:
  // Alias copies beyond this many nodes are refused, so a few lines cannot fill the memory.
  static constexpr std::size_t kMaxCopied = 1'000'000;

  std::vector<Value> documents;
  std::optional<std::string> error;

  bool handle(fy_event* e) {
    switch (e->type) {
      case FYET_SCALAR: {
        fy_token* value = fy_event_get_token(e);
        Value v;
        v.text = tokenText(value);
        if (fy_token* tag = fy_event_get_tag_token(e)) v.tag = tokenText(tag);
        const Value::Type plain =
            styleOf(value) == ScalarStyle::Plain ? coreType(v.text) : Value::Type::String;
        v.type = v.tag.empty() ? plain : taggedType(v.tag, Value::Type::String);
        remember(e, v);
        return add(std::move(v), value);
      }
      case FYET_ALIAS: {
        fy_token* alias = fy_event_get_token(e);
        auto it = anchors_.find(tokenText(alias));
        if (it == anchors_.end()) return fail(markText(alias) + "invalid alias");
        nodes_ += it->second.second;
        copied_ += it->second.second;
        if (copied_ > kMaxCopied) return fail(markText(alias) + "aliases expand too far");
        return add(Value(it->second.first), alias);
      }
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        Open o;
        o.value.type = e->type == FYET_MAPPING_START ? Value::Type::Mapping : Value::Type::Sequence;
        if (fy_token* tag = fy_event_get_tag_token(e)) o.value.tag = tokenText(tag);
        if (fy_token* anchor = fy_event_get_anchor_token(e)) o.anchor = tokenText(anchor);
        o.start = nodes_;
        stack_.push_back(std::move(o));
        return true;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        if (stack_.empty()) return true;
        Open o = std::move(stack_.back());
        stack_.pop_back();
        if (!o.anchor.empty()) anchors_[o.anchor] = {o.value, nodes_ - o.start + 1};
        return add(std::move(o.value), nullptr);
      }
      case FYET_DOCUMENT_START:
        anchors_.clear();
        return true;
      default:
        return true;
    }
  }

 private:
  struct Open {
    Value value;
    std::string anchor;
    std::size_t start = 0;
    std::unordered_set<std::string> keys;
    fy_token* pendingKey = nullptr;
  };

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  void remember(fy_event* e, const Value& v) {
    if (fy_token* anchor = fy_event_get_anchor_token(e)) anchors_[tokenText(anchor)] = {v, 1};
  }

  bool add(Value v, fy_token* at) {
    ++nodes_;
    if (stack_.empty()) {
      documents.push_back(std::move(v));
      return true;
    }
    Open& top = stack_.back();
    if (top.value.type == Value::Type::Mapping && top.value.items.size() % 2 == 0) {
      if (!top.keys.insert(describeKey(v)).second) {
        return fail((at != nullptr ? markText(at) : std::string()) + "duplicate key");
      }
    }
    top.value.items.push_back(std::move(v));
    return true;
  }

  std::vector<Open> stack_;
  std::unordered_map<std::string, std::pair<Value, std::size_t>> anchors_;
  std::size_t nodes_ = 0;
  std::size_t copied_ = 0;
};

void describeTo(const Value& v, std::string& out) {
  if (!v.tag.empty()) out += "!<" + v.tag + "> ";
  switch (v.type) {
    case Value::Type::Null:
      out += "null";
      return;
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::Float:
      out += v.text;
      return;
    case Value::Type::String: {
      Node n;
      n.text = v.text;
      n.style = ScalarStyle::DoubleQuoted;
      out += flowScalar(n);
      return;
    }
    case Value::Type::Sequence:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ", ";
        describeTo(v.items[i], out);
      }
      out += ']';
      return;
    case Value::Type::Mapping:
      out += '{';
      for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        if (i > 0) out += ", ";
        describeTo(v.items[i], out);
        out += ": ";
        describeTo(v.items[i + 1], out);
      }
      out += '}';
      return;
  }
}

// Scalar keys are the same key when their texts are, whatever their types; that is how
// YAML 1.1 readers compare them too.
std::string describeKey(const Value& key) {
  if (key.type != Value::Type::Sequence && key.type != Value::Type::Mapping) return "=" + key.text;
  std::string out;
  describeTo(key, out);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ParseResult parse(std::string_view original, bool firstOnly) {
  ParseResult result;
  // YAML takes CR LF and a lone CR for line breaks, as LF; the comment scan between tokens knows
  // only LF, so the text is read with every line break made LF (line numbers stay the same).
  std::string normalized;
  std::string_view text = original;
  if (original.find('\r') != std::string_view::npos) {
    normalized.reserve(original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      if (original[i] != '\r') {
        normalized += original[i];
      } else if (i + 1 == original.size() || original[i + 1] != '\n') {
        normalized += '\n';
      }
    }
    text = normalized;
  }
  if (auto bad = unreadableByte(text)) {
    result.error = std::move(bad);
    return result;
  }
  // Comments come from the source text between tokens, so libfyaml's own comment parsing
  // (FYPCF_PARSE_COMMENTS) stays off: in 0.7.12 it also leaks its input on some texts.
  Builder builder(text);
  const ParserRun run = runParser(text, FYPCF_ALLOW_DUPLICATE_KEYS, [&](fy_event* event) {
    builder.handle(event);
    return !(firstOnly && builder.firstDone());
  });
  if (!run.stoppedEarly && run.error) {
    result.error = run.error;
  } else {
    result.documents = builder.take();
    if (firstOnly && result.documents.size() > 1) result.documents.resize(1);
  }
  return result;
}

std::unique_ptr<Node> scalar(std::string text, ScalarStyle style) {
  auto n = std::make_unique<Node>();
  n->kind = NodeKind::Scalar;
  n->text = std::move(text);
  n->style = style;
  return n;
}

std::unique_ptr<Node> mapping() {
  auto n = std::make_unique<Node>();
  n->kind = NodeKind::Mapping;
  return n;
}

std::unique_ptr<Node> sequence() {
  auto n = std::make_unique<Node>();
  n->kind = NodeKind::Sequence;
  return n;
}

void addPair(Node& map, std::string key, std::unique_ptr<Node> value) {
  map.children.push_back(scalar(std::move(key), ScalarStyle::Any));
  map.children.push_back(std::move(value));
}

std::string emit(const Document& document) {
  Writer w;
  w.document(document, true);
  return w.take();
}

std::string emitStream(const std::vector<Document>& documents) {
  Writer w;
  for (std::size_t i = 0; i < documents.size(); ++i) w.document(documents[i], i == 0);
  return w.take();
}

DataResult readData(std::string_view text) {
  DataResult result;
  if (auto bad = unreadableByte(text)) {
    result.error = std::move(bad);
    return result;
  }
  ValueBuilder builder;
  bool ok = true;
  const ParserRun run =
      runParser(text, 0, [&](fy_event* event) { return ok = builder.handle(event); });
  if (!ok) {
    result.error = builder.error;
  } else if (run.error) {
    result.error = run.error;
  } else {
    result.documents = std::move(builder.documents);
  }
  return result;
}

std::string describe(const Value& value) {
  std::string out;
  describeTo(value, out);
  return out;
}

}  // namespace platform::yaml
