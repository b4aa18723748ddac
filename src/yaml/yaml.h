// YAML node tree over libfyaml that keeps comments, our own block writer, and a strict reader.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::yaml {

/// Both readers refuse collections nested deeper than this.
inline constexpr std::size_t kMaxDepth = 1000;

enum class NodeKind { Scalar, Sequence, Mapping, Alias };
/// How a scalar was written; Any lets the writer choose a form that reads back as text.
enum class ScalarStyle { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

/// One node with the comments that stand next to it. Comment lines keep their "#";
/// an empty line stands for a blank line.
struct Node {
  Node() = default;
  Node(Node&&) = default;
  Node& operator=(Node&&) = default;
  /// Frees the nodes below without recursion, however deep they are nested.
  ~Node();

  NodeKind kind = NodeKind::Scalar;
  std::string text;  // scalar text; for an alias, the anchor it refers to
  ScalarStyle style = ScalarStyle::Any;
  std::string tag;     // full tag ("tag:yaml.org,2002:str", "!local"), empty when none
  std::string anchor;  // without "&"
  bool flow = false;   // written in flow form in the source
  std::vector<std::unique_ptr<Node>> children;  // mapping: key, value, key, value...
  std::vector<std::string> comments;            // lines above the node
  std::string lineComment;                      // at the end of the node's line
  std::vector<std::string> endComments;         // lines after a collection's last child
};

/// One document: its root (null when the document is empty) and the comments around it.
struct Document {
  std::unique_ptr<Node> root;
  std::vector<std::string> comments;     // file header, above the root
  std::vector<std::string> endComments;  // after the root
};

/// Documents read from a text, or the reader's message ("line:column: text").
struct ParseResult {
  std::vector<Document> documents;
  std::optional<std::string> error;
  bool tooDeep = false;  // the error is nesting deeper than kMaxDepth
};

/// Reads text into node trees, keeping comments; repeated keys are accepted.
/// With firstOnly, reading stops after the first document.
ParseResult parse(std::string_view text, bool firstOnly = false);

/// Plain node constructors for building trees by hand.
std::unique_ptr<Node> scalar(std::string text, ScalarStyle style = ScalarStyle::Any);
std::unique_ptr<Node> mapping();
std::unique_ptr<Node> sequence();
/// Appends a key (a text) and its value to a mapping.
void addPair(Node& map, std::string key, std::unique_ptr<Node> value);

/// Block YAML with 2-space indentation, comments in place, non-ASCII text unescaped.
std::string emit(const Document& document);
/// Several documents, each after a "---" line.
std::string emitStream(const std::vector<Document>& documents);

/// A read-back value: scalars typed by the core schema or by their explicit tag.
struct Value {
  enum class Type { Null, Bool, Int, Float, String, Sequence, Mapping };
  Type type = Type::Null;
  std::string text;          // scalar text as read
  std::string tag;           // explicit tag, if any
  std::vector<Value> items;  // mapping: key, value, key, value...
  bool operator==(const Value&) const = default;
};

/// Data of every document, or the reader's message.
struct DataResult {
  std::vector<Value> documents;
  std::optional<std::string> error;
  bool tooDeep = false;       // the error is nesting deeper than kMaxDepth
  bool aliasRefused = false;  // the error is an alias in a text read without aliases
};

/// Strict read: a repeated key in any mapping and an undefined alias fail; aliases are
/// resolved into copies, or with allowAliases false refused at the first one. Copies of more
/// than 4 MiB in all (the anchored values kept for their aliases and the aliases' copies,
/// counted in bytes) fail with "aliases expand too far".
DataResult readData(std::string_view text, bool allowAliases = true);
/// readData for a strict JSON text (tabs and all that JSON allows and YAML does not); what is
/// not JSON, an anchor, an alias, a tag or a comment among it, fails.
DataResult readJson(std::string_view text);
/// Compact JSON-like text of a value, for messages and comparisons in tests.
std::string describe(const Value& value);

}  // namespace platform::yaml
