// The strict reader: scalars typed by the core schema, repeated keys and undefined aliases refused.
#include <libfyaml.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include "yaml/detail.h"
#include "yaml/yaml.h"

namespace platform::yaml {
namespace {

using detail::flowScalar;
using detail::isDigit;
using detail::lower;
using detail::markText;
using detail::styleOf;
using detail::tokenText;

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

std::string describeKey(const Value& key);

// What a value's own node takes in memory, its children aside.
std::size_t ownBytes(const Value& v) { return sizeof(Value) + v.text.size() + v.tag.size(); }

// Builds values from libfyaml's events. libfyaml's own document builder checks repeated keys
// in time quadratic in a mapping's size, so the check is done here with a set per mapping.
class ValueBuilder {
 public:
  // The copies that anchors and aliases make (the anchored value kept for its aliases, and each
  // alias's copy of it) are counted in bytes, texts included: beyond this the text is refused,
  // so a few kilobytes of nested aliases or anchors cannot fill the memory. It is as much again
  // as the largest file that the program reads.
  static constexpr std::size_t kMaxCopiedBytes = 4 << 20;

  std::vector<Value> documents;
  std::optional<std::string> error;
  bool tooDeep = false;
  bool allowAliases = true;
  bool aliasRefused = false;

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
        const std::size_t bytes = ownBytes(v);
        if (fy_token* anchor = fy_event_get_anchor_token(e)) {
          if (!keep(tokenText(anchor), v, bytes, markText(anchor))) return false;
        }
        return add(std::move(v), value, bytes);
      }
      case FYET_ALIAS: {
        fy_token* alias = fy_event_get_token(e);
        if (!allowAliases) {
          aliasRefused = true;
          return fail(markText(alias) + "alias *" + tokenText(alias));
        }
        auto it = anchors_.find(tokenText(alias));
        if (it == anchors_.end()) return fail(markText(alias) + "invalid alias");
        const std::size_t bytes = it->second.second;
        if (!copy(bytes, markText(alias))) return false;
        return add(Value(it->second.first), alias, bytes);
      }
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        if (stack_.size() >= kMaxDepth) {
          tooDeep = true;
          return fail(detail::tooDeepMessage(fy_event_get_token(e)));
        }
        Open o;
        o.value.type = e->type == FYET_MAPPING_START ? Value::Type::Mapping : Value::Type::Sequence;
        if (fy_token* tag = fy_event_get_tag_token(e)) o.value.tag = tokenText(tag);
        if (fy_token* anchor = fy_event_get_anchor_token(e)) {
          o.anchor = tokenText(anchor);
          o.anchorAt = markText(anchor);
        }
        o.start = bytes_;
        stack_.push_back(std::move(o));
        return true;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        if (stack_.empty()) return true;
        Open o = std::move(stack_.back());
        stack_.pop_back();
        const std::size_t own = ownBytes(o.value);
        if (!o.anchor.empty() && !keep(o.anchor, o.value, bytes_ - o.start + own, o.anchorAt)) {
          return false;
        }
        return add(std::move(o.value), nullptr, own);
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
    std::string anchorAt;   // where the anchor stands, "line:column: "
    std::size_t start = 0;  // bytes_ when the collection started
    std::unordered_set<std::string> keys;
    fy_token* pendingKey = nullptr;
  };

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // Counts a copy of bytes; false, with the error, once the copies pass the limit.
  bool copy(std::size_t bytes, const std::string& at) {
    copied_ += bytes;
    if (copied_ <= kMaxCopiedBytes) return true;
    return fail(at + "aliases expand too far");
  }

  // Keeps a copy of an anchored value of bytes for the aliases that follow.
  bool keep(const std::string& name, const Value& v, std::size_t bytes, const std::string& at) {
    if (!copy(bytes, at)) return false;
    anchors_[name] = {v, bytes};
    return true;
  }

  // Adds a value of bytes (children included) to the collection open at the top.
  bool add(Value v, fy_token* at, std::size_t bytes) {
    bytes_ += bytes;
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
  std::size_t bytes_ = 0;   // of the values added so far, copies included
  std::size_t copied_ = 0;  // of the copies made so far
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

namespace {

DataResult readStrict(std::string_view text, unsigned flags, bool allowAliases) {
  DataResult result;
  if (auto bad = detail::unreadableByte(text)) {
    result.error = std::move(bad);
    return result;
  }
  ValueBuilder builder;
  builder.allowAliases = allowAliases;
  bool ok = true;
  const detail::ParserRun run =
      detail::runParser(text, flags, [&](fy_event* event) { return ok = builder.handle(event); });
  if (!ok) {
    result.error = builder.error;
    result.tooDeep = builder.tooDeep;
    result.aliasRefused = builder.aliasRefused;
  } else if (run.error) {
    result.error = run.error;
  } else {
    result.documents = std::move(builder.documents);
  }
  return result;
}

}  // namespace

DataResult readData(std::string_view text, bool allowAliases) {
  return readStrict(text, 0, allowAliases);
}

// JSON has no aliases; libfyaml's JSON mode refuses anchors and aliases already.
DataResult readJson(std::string_view text) { return readStrict(text, FYPCF_JSON_FORCE, false); }

std::string describe(const Value& value) {
  std::string out;
  describeTo(value, out);
  return out;
}

}  // namespace platform::yaml
