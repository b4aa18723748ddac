// Reading YAML into the node tree that keeps comments.
//
// libfyaml's event parser gives the nodes and the source position of every token. Comments are
// taken from the source text between tokens, so none is lost to the library's own attachment
// rules: a comment after a token on its line is that node's line comment; comment lines go to
// the next node, or to the end of a block collection they are indented into.
#include <libfyaml.h>

#include <algorithm>
#include <cstddef>

#include "sys/text.h"
#include "yaml/detail.h"
#include "yaml/yaml.h"

namespace platform::yaml {
namespace {

using detail::styleOf;
using detail::tokenText;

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

// libfyaml gives a tag token's text with its handle resolved ("tag:yaml.org,2002:str").
std::string fullTag(fy_token* token) { return tokenText(token); }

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

  /// The message when a collection lay deeper than kMaxDepth; reading stops there.
  const std::optional<std::string>& tooDeep() const { return tooDeep_; }

  /// Takes one event; false once the nesting has gone too deep.
  bool handle(fy_event* e) {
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
        if (stack_.size() >= kMaxDepth) {
          tooDeep_ = detail::tooDeepMessage(start);
          return false;
        }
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
    return true;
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
  std::optional<std::string> tooDeep_;
};

}  // namespace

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
  if (auto bad = detail::unreadableByte(text)) {
    result.error = std::move(bad);
    return result;
  }
  // Comments come from the source text between tokens, so libfyaml's own comment parsing
  // (FYPCF_PARSE_COMMENTS) stays off: in 0.7.12 it also leaks its input on some texts.
  Builder builder(text);
  const detail::ParserRun run =
      detail::runParser(text, FYPCF_ALLOW_DUPLICATE_KEYS, [&](fy_event* event) {
        return builder.handle(event) && !(firstOnly && builder.firstDone());
      });
  if (builder.tooDeep()) {
    result.error = builder.tooDeep();
    result.tooDeep = true;
  } else if (!run.stoppedEarly && run.error) {
    result.error = run.error;
  } else {
    result.documents = builder.take();
    if (firstOnly && result.documents.size() > 1) result.documents.resize(1);
  }
  return result;
}

}  // namespace platform::yaml
