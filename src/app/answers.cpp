// The answers file of the unattended install: the owner-only rule, reading and checking.
#include "app/answers.h"

#include "settings.h"
#include "sys/file.h"
#include "sys/text.h"
#include "ui/ui.h"
#include "yaml/yaml.h"

namespace {

using platform::yaml::Value;

// Passed to readRegularFile as its byte limit; the TooLarge message below quotes the same 64 KiB,
// so the two must change together.
constexpr std::size_t kMaxAnswersBytes = 64 * 1024;

/// The fields of one mapping, checked against the names it may hold.
class Fields {
 public:
  // Items hold keys and values alternately, so keys sit at even indexes, and the k + 1 bound skips
  // a trailing key with no value. Each key that is not a scalar equal to one of the known names
  // adds one error. Reading goes on after an error, so a mapping with two stray keys reports both.
  Fields(const Value& map, std::string prefix, std::vector<std::string>& errors,
         std::initializer_list<std::string_view> known)
      : map_(map), prefix_(std::move(prefix)), errors_(errors) {
    for (std::size_t k = 0; k + 1 < map.items.size(); k += 2) {
      const Value& key = map.items[k];
      const bool scalar = key.type != Value::Type::Sequence && key.type != Value::Type::Mapping;
      bool ok = false;
      for (const auto& name : known) ok = ok || (scalar && key.text == name);
      if (!ok) {
        errors_.push_back(prefix_ + (scalar ? key.text : platform::yaml::describe(key)) +
                          ": bilinmeyen alan");
      }
    }
  }

  /// The named value, or null when the mapping does not hold it.
  const Value* find(std::string_view name) const {
    // The first key whose text matches wins, so a duplicated key yields its first value.
    for (std::size_t k = 0; k + 1 < map_.items.size(); k += 2) {
      if (map_.items[k].text == name) return &map_.items[k + 1];
    }
    return nullptr;
  }

  std::string field(std::string_view name) const { return prefix_ + std::string(name); }

  /// The trimmed text of a scalar field (fallback when it is missing, "" for a null), checked
  /// by validate; nullopt after an error was recorded.
  std::optional<std::string> text(std::string_view name, std::string_view fallback,
                                  const Validator& validate) {
    // Example: an absent port gives the fallback "25565", while "port:" with no value is Null and
    // becomes "". The validator sees the untrimmed text; only the returned value is trimmed.
    const Value* v = find(name);
    std::string entry(fallback);
    if (v != nullptr) {
      if (v->type == Value::Type::Sequence || v->type == Value::Type::Mapping) {
        errors_.push_back(field(name) + ": tek bir değer olmalı");
        return std::nullopt;
      }
      entry = v->type == Value::Type::Null ? "" : v->text;
    }
    if (validate) {
      if (auto why = validate(entry)) {
        errors_.push_back(field(name) + ": " + *why);
        return std::nullopt;
      }
    }
    return platform::trim(entry);
  }

 private:
  const Value& map_;
  std::string prefix_;
  std::vector<std::string>& errors_;
};

// A non-mapping item records one error and pushes no bot. A mapping always pushes a bot, with ""
// in each field whose check failed, and the recorded errors say why.
void readBot(const Value& item, std::size_t number, AnswersResult& result) {
  const std::string name = "bots[" + std::to_string(number) + "]";
  if (item.type != Value::Type::Mapping) {
    result.errors.push_back(name +
                            ": username, password, mode ve home alanları olan bir eşleme "
                            "olmalı");
    return;
  }
  Fields f(item, name + ".", result.errors, {"username", "password", "mode", "home"});
  botInfo bot;
  bot.username = f.text("username", "", validateUsername).value_or("");
  bot.password = f.text("password", "", minLength("Şifre", 3)).value_or("");
  // Mode is the only bot field with a non-empty fallback, so a bot may leave it out.
  bot.mode = f.text("mode", "vadi", required("Oyun modu")).value_or("");
  bot.home = f.text("home", "", oneLine("Home adı")).value_or("");
  result.answers.bots.push_back(std::move(bot));
}

}  // namespace

AnswersResult parseAnswers(std::string_view text, std::string_view defaultDirectory) {
  AnswersResult result;
  // An answers file has no use for aliases; refused, a few lines cannot expand into millions.
  auto data = platform::yaml::readData(text, /*allowAliases=*/false);
  if (data.error) {
    result.errors.push_back((data.aliasRefused ? "yanıt dosyası takma ad (*ad) içeremez: "
                                               : "yanıt dosyası okunamadı: ") +
                            *data.error);
    return result;
  }
  // Empty text (zero documents), several documents, or a scalar or list root are all refused here.
  if (data.documents.size() != 1 || data.documents[0].type != Value::Type::Mapping) {
    result.errors.push_back("yanıt dosyası tek bir YAML eşlemesi olmalı (dir, server, bots)");
    return result;
  }
  const Value& root = data.documents[0];
  Fields top(root, "", result.errors, {"dir", "server", "bots", "node"});
  result.answers.dir = top.text("dir", defaultDirectory, validateInstallDir).value_or("");
  // Any value other than "system" leaves node at Auto, including one this validator refused; that
  // refusal is still in errors.
  const auto node = top.text("node", "auto", [](std::string_view entry) {
    const std::string_view v = platform::trimView(entry);
    return v == "auto" || v == "system" ? std::nullopt
                                        : std::optional<std::string>("auto ya da system olmalı");
  });
  if (node == "system") result.answers.node = NodeChoice::System;

  serverDetails& server = result.answers.server;
  const Value* serverValue = top.find("server");
  // An empty mapping built once. A missing or refused server section goes through the same Fields
  // path with it, so each field takes its default.
  static const Value kNoFields = [] {
    Value v;
    v.type = Value::Type::Mapping;
    return v;
  }();
  if (serverValue != nullptr && serverValue->type != Value::Type::Mapping) {
    result.errors.push_back("server: ip, port ve version alanları olan bir eşleme olmalı");
    serverValue = nullptr;
  }
  Fields s(serverValue != nullptr ? *serverValue : kNoFields, "server.", result.errors,
           {"ip", "port", "version"});
  server.address = s.text("ip", kDefaultServerHost, required("Server adresi")).value_or("");
  // A refused port yields "" and then 0; the reason is already in errors.
  server.port = decimalValue(s.text("port", "25565", validatePort).value_or("")).value_or(0);
  server.version = s.text("version", "1.21.8", required("Sürüm")).value_or("");
  // Only the key's presence counts, so "version:" with a null value still sets versionGiven even
  // though its text is empty.
  result.answers.versionGiven = s.find("version") != nullptr;

  const Value* bots = top.find("bots");
  // Returning here keeps the dir, node and server errors already collected in result.
  if (bots == nullptr || bots->type != Value::Type::Sequence) {
    result.errors.push_back(
        "bots: her bot için username, password, mode ve home alanları olan bir liste olmalı");
    return result;
  }
  // The count is checked through the wizard's text validator as a decimal string. A refused count
  // is reported, but every bot is still read, so their field errors show too.
  if (auto why = validateCount(std::to_string(bots->items.size()))) {
    result.errors.push_back("bots: " + *why + " (dosyada " + std::to_string(bots->items.size()) +
                            " bot var)");
  }
  // k + 1 numbers bots from 1 in messages; for example, the third item is reported as bots[3].
  for (std::size_t k = 0; k < bots->items.size(); ++k) readBot(bots->items[k], k + 1, result);
  return result;
}

AnswersFile readAnswersFile(const std::string& path) {
  using Status = platform::FileRead::Status;
  AnswersFile file;
  platform::FileRead read = platform::readRegularFile(path, kMaxAnswersBytes);
  switch (read.status) {
    case Status::Ok:
      // Any group or other permission bit refuses the file. For example, 0600 passes, while 0640
      // leaves 040 and is refused.
      if ((read.mode & 077) != 0) {
        file.error = "yanıt dosyası başkalarınca okunabilir: chmod 600 " + path;
      } else {
        file.text = std::move(read.content);
      }
      break;
    case Status::NotRegular:
      file.error = "yanıt dosyası düzenli bir dosya değil: " + path;
      break;
    case Status::TooLarge:
      file.error = "yanıt dosyası çok büyük (en çok 64 KiB): " + path;
      break;
    case Status::Failed:
      file.error = "yanıt dosyası okunamadı: " + path + ": " + read.reason;
      break;
  }
  return file;
}
