// The accounts and the server of a bilgiler.yml: read from its text, and changed one section at a
// time, with everything outside that section kept byte for byte.
#include "install/accounts.h"

#include <functional>

namespace yaml = platform::yaml;

namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::Value;

ConfigText failure(std::string message) {
  ConfigText out;
  out.error = Error{std::move(message), nullptr};
  return out;
}

std::optional<Error> errorOf(std::string message) { return Error{std::move(message), nullptr}; }

bool keyIs(const Node& key, std::string_view name) {
  return key.kind == NodeKind::Scalar && key.text == name;
}

// The index of the first pair of map whose key is name, or npos.
std::size_t pairIndex(const Node& map, std::string_view name) {
  for (std::size_t i = 0; i + 1 < map.children.size(); i += 2) {
    if (keyIs(*map.children[i], name)) return i / 2;
  }
  return std::string::npos;
}

Node* valueOf(Node& map, std::string_view name) {
  const std::size_t at = pairIndex(map, name);
  return at == std::string::npos ? nullptr : map.children[2 * at + 1].get();
}

// Gives key the scalar text, keeping the comments of the value it replaces.
void setScalar(Node& map, std::string_view key, std::string text,
               yaml::ScalarStyle style = yaml::ScalarStyle::Any) {
  Node* value = valueOf(map, key);
  if (value == nullptr) {
    yaml::addPair(map, std::string(key), yaml::scalar(std::move(text), style));
    return;
  }
  value->kind = NodeKind::Scalar;
  value->children.clear();
  value->endComments.clear();
  value->flow = false;
  value->tag.clear();
  value->text = std::move(text);
  // Any lets the writer quote what would not read back as a text (a password of digits).
  value->style = style;
}

void removePair(Node& map, std::string_view key) {
  const std::size_t at = pairIndex(map, key);
  if (at == std::string::npos) return;
  const auto first = map.children.begin() + static_cast<std::ptrdiff_t>(2 * at);
  map.children.erase(first, first + 2);
}

const Value* field(const Value& map, std::string_view name) {
  if (map.type != Value::Type::Mapping) return nullptr;
  for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
    if (map.items[k].text == name) return &map.items[k + 1];
  }
  return nullptr;
}

std::string scalarText(const Value* v) {
  if (v == nullptr || v->type == Value::Type::Null || v->type == Value::Type::Mapping ||
      v->type == Value::Type::Sequence) {
    return {};
  }
  return v->text;
}

// The root mapping of a strict read, or the error that says why there is none.
struct RootRead {
  yaml::DataResult data;
  std::optional<Error> error;
  const Value* root() const { return &data.documents[0]; }
};

RootRead readRoot(std::string_view text) {
  RootRead r;
  r.data = yaml::readData(text);
  if (r.data.error) {
    r.error = errorOf("bilgiler.yml okunamadı: " + *r.data.error);
  } else if (r.data.documents.empty() || r.data.documents[0].type != Value::Type::Mapping) {
    r.error = errorOf("bilgiler.yml geçerli bir YAML nesnesi değil");
  }
  return r;
}

// ------------------------------------------------------------------------------------------
// Writing one section anew

// The start of each line of text.
std::vector<std::size_t> lineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

bool startsWord(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word &&
         (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t' ||
          line[word.size()] == '\r' || line[word.size()] == '\n');
}

enum class LineKind { Key, Inside, Trailer, Marker };

// How a line of the file stands to the root mapping's pairs: a line at column 0 that starts a
// pair, a line inside one (indented, or a sequence entry written at its key's column), a blank
// or column-0 comment line that may belong to what follows, or a document marker.
LineKind lineKind(std::string_view line) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return LineKind::Trailer;
  if (line[0] == '#') return LineKind::Trailer;
  if (startsWord(line, "---") || startsWord(line, "...") || line[0] == '%') {
    return LineKind::Marker;
  }
  if (line[0] == ' ' || line[0] == '\t') {
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '\n' ? LineKind::Trailer
                                                                  : LineKind::Inside;
  }
  if (startsWord(line, "-")) return LineKind::Inside;
  return LineKind::Key;
}

// The pair written alone: its key without the comment lines above it, which stay where they are.
std::string pairText(Node& root, std::size_t index) {
  yaml::Document alone;
  alone.root = yaml::mapping();
  auto& key = root.children[2 * index];
  auto& value = root.children[2 * index + 1];
  std::vector<std::string> above = std::move(key->comments);
  key->comments.clear();
  alone.root->children.push_back(std::move(key));
  alone.root->children.push_back(std::move(value));
  std::string text = yaml::emit(alone);
  key = std::move(alone.root->children[0]);
  value = std::move(alone.root->children[1]);
  alone.root->children.clear();
  key->comments = std::move(above);
  return text;
}

// original with the lines of the pair at index replaced by the pair as doc now holds it; nullopt
// when the file's lines do not show where each root pair starts.
std::optional<std::string> splicePair(std::string_view original, Node& root, std::size_t index) {
  const std::size_t pairs = root.children.size() / 2;
  std::vector<std::size_t> keys;
  std::vector<std::size_t> starts = lineStarts(original);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : original.size();
    switch (lineKind(original.substr(starts[k], end - starts[k]))) {
      case LineKind::Marker:
        return std::nullopt;
      case LineKind::Key:
        keys.push_back(k);
        break;
      default:
        break;
    }
  }
  const bool appended = index + 1 == pairs && keys.size() + 1 == pairs;
  if (keys.size() != pairs && !appended) return std::nullopt;

  std::size_t from = original.size();
  std::size_t to = original.size();
  if (!appended) {
    from = starts[keys[index]];
    std::size_t lastLine = index + 1 < keys.size() ? keys[index + 1] : starts.size();
    // Blank and column-0 comment lines before the next pair belong to it (the reader gives
    // them to the key that follows), so they stay.
    while (lastLine > keys[index] + 1) {
      const std::size_t s = starts[lastLine - 1];
      const std::size_t e = lastLine < starts.size() ? starts[lastLine] : original.size();
      if (lineKind(original.substr(s, e - s)) != LineKind::Trailer) break;
      --lastLine;
    }
    to = lastLine < starts.size() ? starts[lastLine] : original.size();
  }
  std::string out(original.substr(0, from));
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += pairText(root, index);
  out += original.substr(to);
  return out;
}

// Where the first document's own lines lie in a text: after a head of directives, blank and
// comment lines and the "---" line that starts it, when there is one, up to the line that ends
// it or starts the next document ("---" and "..." at column 0 never stand inside one).
struct FirstDocument {
  std::size_t begin = 0, end = 0;
};

FirstDocument firstDocument(std::string_view text) {
  const std::vector<std::size_t> starts = lineStarts(text);
  const auto line = [&](std::size_t k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    return text.substr(starts[k], end - starts[k]);
  };
  FirstDocument first{0, text.size()};
  std::size_t from = 0;  // the line after the marker that starts the first document
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::string_view l = line(k);
    if (lineKind(l) == LineKind::Trailer || l.front() == '%') continue;
    if (startsWord(l, "---")) {
      from = k + 1;
      // Content on the marker's own line belongs to the document: then it starts there.
      const std::size_t after = l.find_first_not_of(" \t\r\n", 3);
      if (after == std::string_view::npos || l[after] == '#') {
        first.begin = from < starts.size() ? starts[from] : text.size();
      }
    }
    break;
  }
  for (std::size_t k = from; k < starts.size(); ++k) {
    const std::string_view l = line(k);
    if (startsWord(l, "---") || startsWord(l, "...")) {
      first.end = starts[k];
      break;
    }
  }
  return first;
}

// Whether text, the lines after the first document, holds another: a "---" line, or any line
// but a blank, a comment or the "..." that ends the first.
bool startsAnotherDocument(std::string_view text) {
  const std::vector<std::size_t> starts = lineStarts(text);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const std::string_view l = text.substr(starts[k], end - starts[k]);
    if (lineKind(l) == LineKind::Trailer) continue;
    if (startsWord(l, "...") && l.find_first_not_of(" \t\r\n", 3) == std::string_view::npos) {
      continue;
    }
    return true;
  }
  return false;
}

// Both texts read into the same tree with the same comments.
bool sameDocument(const std::string& a, const std::string& b) {
  yaml::ParseResult pa = yaml::parse(a, true);
  yaml::ParseResult pb = yaml::parse(b, true);
  if (pa.error || pb.error || pa.documents.empty() || pb.documents.empty()) return false;
  return yaml::emit(pa.documents.front()) == yaml::emit(pb.documents.front());
}

// The first document of text, whose root is a mapping.
struct Parsed {
  yaml::ParseResult result;
  std::optional<Error> error;
  yaml::Document& doc() { return result.documents.front(); }
  Node& root() { return *doc().root; }
};

Parsed parseConfig(std::string_view text) {
  Parsed p;
  p.result = yaml::parse(text, true);
  if (p.result.error) {
    p.error = errorOf("bilgiler.yml okunamadı: " + *p.result.error);
  } else if (p.result.documents.empty() || !p.result.documents.front().root ||
             p.result.documents.front().root->kind != NodeKind::Mapping) {
    p.error = errorOf("bilgiler.yml geçerli bir YAML nesnesi değil");
  }
  return p;
}

// The accounts of bots named username: their positions in the sequence.
std::vector<std::size_t> accountsNamed(const Node& bots, std::string_view username) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < bots.children.size(); ++i) {
    const Node& item = *bots.children[i];
    if (item.kind != NodeKind::Mapping) continue;
    const std::size_t at = pairIndex(item, "username");
    if (at == std::string::npos) continue;
    const Node& name = *item.children[2 * at + 1];
    if (name.kind == NodeKind::Scalar && name.text == username) found.push_back(i);
  }
  return found;
}

// Changes the one account named username with edit, in the bots section of text.
ConfigText editAccount(std::string_view text, std::string_view username,
                       const std::function<void(Node& bots, std::size_t index)>& edit) {
  Parsed p = parseConfig(text);
  if (p.error) return failure(p.error->message);
  Node* bots = valueOf(p.root(), "bots");
  if (bots == nullptr || bots->kind != NodeKind::Sequence) {
    return failure("bilgiler.yml'de bots listesi yok");
  }
  const std::vector<std::size_t> found = accountsNamed(*bots, username);
  if (found.empty()) return failure("Bu kullanıcı adıyla bir hesap yok: " + std::string(username));
  if (found.size() > 1) {
    return failure("Bu kullanıcı adıyla " + std::to_string(found.size()) +
                   " hesap var: " + std::string(username) + "; bilgiler.yml'i elle düzenleyin.");
  }
  edit(*bots, found.front());
  return rewriteSection(text, p.doc(), "bots");
}

}  // namespace

ConfigText rewriteSection(std::string_view original, yaml::Document& doc, std::string_view key) {
  Node& root = *doc.root;
  // Only the first document is the install's; any after it stay as they are, byte for byte.
  const FirstDocument first = firstDocument(original);
  const std::string_view head = original.substr(0, first.begin);
  const std::string_view rest = original.substr(first.end);
  const std::string whole = yaml::emit(doc);
  std::optional<std::string> text;
  const std::size_t index = pairIndex(root, key);
  if (index != std::string::npos) {
    // The splice is kept only when it reads as the whole document written anew would.
    const std::optional<std::string> spliced =
        splicePair(original.substr(first.begin, first.end - first.begin), root, index);
    if (spliced) {
      std::string candidate = std::string(head) + *spliced + std::string(rest);
      if (sameDocument(candidate, whole)) text = std::move(candidate);
    }
  }
  if (!text && startsAnotherDocument(rest)) {
    return failure(
        "bilgiler.yml birden çok YAML belgesi içeriyor ve ilk belgesi yerinde "
        "değiştirilemiyor; dosyayı elle düzenleyin.");
  }
  ConfigText out;
  out.text = text ? std::move(*text) : whole;
  // What was written anew is checked; the documents after it were not changed.
  const std::string_view written =
      std::string_view(out.text).substr(0, out.text.size() - (text ? rest.size() : 0));
  if (yaml::DataResult check = yaml::readData(written); check.error) {
    auto cause = std::make_shared<const Error>(Error{*check.error, nullptr});
    ConfigText bad;
    bad.error = Error{"oluşturulan config geçersiz: " + cause->message, cause};
    return bad;
  }
  return out;
}

AccountList readAccounts(std::string_view configText) {
  AccountList list;
  RootRead r = readRoot(configText);
  if (r.error) {
    list.error = r.error;
    return list;
  }
  const Value* bots = field(*r.root(), "bots");
  if (bots == nullptr || bots->type == Value::Type::Null) return list;
  if (bots->type != Value::Type::Sequence) {
    list.error = errorOf("bilgiler.yml'de bots bir liste değil");
    return list;
  }
  for (const Value& item : bots->items) {
    const Value* game = field(item, "game");
    list.bots.push_back({scalarText(field(item, "username")), scalarText(field(item, "password")),
                         game ? scalarText(field(*game, "mode")) : "",
                         game ? scalarText(field(*game, "home")) : ""});
  }
  return list;
}

ServerFields readServer(std::string_view configText) {
  ServerFields server;
  RootRead r = readRoot(configText);
  if (r.error) {
    server.error = r.error;
    return server;
  }
  const Value* section = field(*r.root(), "server");
  if (section == nullptr) return server;
  if (section->type != Value::Type::Mapping) {
    server.error = errorOf("bilgiler.yml'de server bir eşleme değil");
    return server;
  }
  server.present = true;
  server.ip = scalarText(field(*section, "ip"));
  server.port = scalarText(field(*section, "port"));
  server.version = scalarText(field(*section, "version"));
  return server;
}

ConfigText addAccount(std::string_view configText, const botInfo& bot) {
  Parsed p = parseConfig(configText);
  if (p.error) return failure(p.error->message);
  Node* bots = valueOf(p.root(), "bots");
  if (bots == nullptr) {
    yaml::addPair(p.root(), "bots", yaml::sequence());
    bots = p.root().children.back().get();
  } else if (bots->kind == NodeKind::Scalar && bots->text.empty() && bots->tag.empty()) {
    // "bots:" with nothing after it: an empty list.
    auto fresh = yaml::sequence();
    fresh->comments = std::move(bots->comments);
    fresh->lineComment = std::move(bots->lineComment);
    *bots = std::move(*fresh);
  }
  if (bots->kind != NodeKind::Sequence) return failure("bilgiler.yml'de bots bir liste değil");
  if (bots->children.size() >= kMaxAccounts) {
    return failure("En çok " + std::to_string(kMaxAccounts) + " bot olabilir; bilgiler.yml'de " +
                   std::to_string(bots->children.size()) + " bot var.");
  }
  if (!accountsNamed(*bots, bot.username).empty()) {
    return failure("Bu kullanıcı adıyla bir hesap zaten var: " + bot.username);
  }
  bots->flow = false;
  bots->children.push_back(botNode(bot));
  return rewriteSection(configText, p.doc(), "bots");
}

ConfigText removeAccount(std::string_view configText, std::string_view username) {
  bool last = false;
  ConfigText out = editAccount(configText, username, [&](Node& bots, std::size_t index) {
    last = bots.children.size() == 1;
    bots.children.erase(bots.children.begin() + static_cast<std::ptrdiff_t>(index));
  });
  if (last) return failure("En az bir bot kalmalı; son hesap silinemez.");
  return out;
}

ConfigText changePassword(std::string_view configText, std::string_view username,
                          std::string_view password) {
  return editAccount(configText, username, [&](Node& bots, std::size_t index) {
    setScalar(*bots.children[index], "password", std::string(password));
  });
}

ConfigText changeAccount(std::string_view configText, std::string_view username,
                         const AccountChange& change) {
  return editAccount(configText, username, [&](Node& bots, std::size_t index) {
    Node& item = *bots.children[index];
    Node* game = valueOf(item, "game");
    if (game == nullptr) {
      yaml::addPair(item, "game", yaml::mapping());
      game = item.children.back().get();
    } else if (game->kind != NodeKind::Mapping) {
      auto fresh = yaml::mapping();
      fresh->comments = std::move(game->comments);
      fresh->lineComment = std::move(game->lineComment);
      *game = std::move(*fresh);
    }
    game->flow = false;
    if (change.mode) setScalar(*game, "mode", *change.mode);
    if (change.home && change.home->empty()) removePair(*game, "home");
    if (change.home && !change.home->empty()) setScalar(*game, "home", *change.home);
  });
}

ConfigText changeServer(std::string_view configText, const ServerChange& change) {
  Parsed p = parseConfig(configText);
  if (p.error) return failure(p.error->message);
  Node* server = valueOf(p.root(), "server");
  if (server == nullptr) {
    if (!change.ip || !change.port || !change.version) {
      return failure(
          "bilgiler.yml'de server bölümü yok; --ip, --port ve --version birlikte verin.");
    }
    yaml::addPair(p.root(), "server", yaml::mapping());
    server = p.root().children.back().get();
  }
  if (server->kind != NodeKind::Mapping) return failure("bilgiler.yml'de server bir eşleme değil");
  server->flow = false;
  if (change.ip) setScalar(*server, "ip", *change.ip);
  if (change.port)
    setScalar(*server, "port", std::to_string(*change.port), yaml::ScalarStyle::Plain);
  if (change.version) setScalar(*server, "version", *change.version);
  return rewriteSection(configText, p.doc(), "server");
}
