// Our block YAML writer: block collections and scalars, comments in place, and the nodes
// callers build for it. The one-line scalar forms are in scalar.cpp.
#include <cstddef>
#include <cstdio>
#include <utility>

#include "sys/text.h"
#include "yaml/detail.h"
#include "yaml/yaml.h"

namespace platform::yaml {
namespace {

using detail::allPrintable;
using detail::flowScalar;
using detail::isDigit;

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
  if (n.kind == NodeKind::Scalar) return joined(properties(n), flowScalar(n));
  return joined(properties(n), n.kind == NodeKind::Mapping ? "{}" : "[]");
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

  // One collection whose entries are being written.
  struct Level {
    const Node* node;
    std::size_t indent;
    std::size_t next = 0;  // the child written next
    bool keyDone = false;  // an explicit key is written and its value comes next
  };

  // The entries of n and of every collection below it. Nested collections are kept on a stack
  // of our own, so no depth of nesting can run the call stack out.
  void body(const Node& n, std::size_t indent) {
    static const Node kNoValue;
    std::vector<Level> levels{{&n, indent}};
    while (!levels.empty()) {
      Level& level = levels.back();
      const Node& c = *level.node;
      const std::size_t at = level.indent;
      if (level.next >= c.children.size()) {
        comments(c.endComments, at);
        levels.pop_back();
        continue;
      }
      const Node* inner = nullptr;
      if (c.kind != NodeKind::Mapping) {
        inner = entry(*c.children[level.next++], at, "- ");
      } else {
        const Node& k = *c.children[level.next];
        const Node& v = level.next + 1 < c.children.size() ? *c.children[level.next + 1] : kNoValue;
        std::string key;
        if (level.keyDone) {
          inner = entry(v, at, ": ");
          level.keyDone = false;
          level.next += 2;
        } else if (simpleKey(k, key)) {
          inner = pair(k, key, v, at);
          level.next += 2;
        } else {
          inner = entry(k, at, "? ");
          level.keyDone = true;
        }
      }
      if (inner != nullptr) levels.push_back({inner, at + kIndent});
    }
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

  // A pair with a simple key, up to the entries of a collection value, which it returns.
  const Node* pair(const Node& k, const std::string& key, const Node& v, std::size_t indent) {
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
      return nullptr;
    }
    if (isBlockStyle(v)) {
      blockScalar(v, indent + kIndent, k.lineComment);
      return nullptr;
    }
    const std::string props = properties(v);
    if (!props.empty()) out_ += " " + props;
    lineComment(k.lineComment);
    lineComment(v.lineComment);
    endLine();
    comments(v.comments, indent + kIndent);
    return &v;
  }

  // A sequence entry, explicit key or explicit value: the indicator, then the node, up to the
  // entries of a collection, which it returns.
  const Node* entry(const Node& n, std::size_t indent, std::string_view indicator) {
    comments(n.comments, indent);
    pushIndicator(indent, indicator);
    const std::size_t inner = indent + kIndent;
    if (isInline(n)) {
      startLine(inner);
      out_ += inlineText(n);
      lineComment(n.lineComment);
      endLine();
      comments(n.endComments, inner);
      return nullptr;
    }
    if (isBlockStyle(n)) {
      startLine(inner);
      blockScalar(n, inner);
      return nullptr;
    }
    const std::string props = properties(n);
    if (!props.empty() || !n.lineComment.empty()) {
      startLine(inner);
      out_ += props;
      lineComment(n.lineComment);
      endLine();
    }
    return &n;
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

}  // namespace

Node::~Node() {
  std::vector<std::unique_ptr<Node>> below = std::move(children);
  while (!below.empty()) {
    std::unique_ptr<Node> n = std::move(below.back());
    below.pop_back();
    for (auto& child : n->children) below.push_back(std::move(child));
    n->children.clear();
  }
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

}  // namespace platform::yaml
