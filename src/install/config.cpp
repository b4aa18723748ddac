// The bot's configuration file, merged from the template it ships.
#include "install/config.h"

#include <sys/stat.h>

#include <string>

#include "sys/file.h"
#include "sys/path.h"
#include "ui/ui.h"
#include "yaml/yaml.h"

namespace yaml = platform::yaml;

namespace {

constexpr const char* kNotObject = "şablon geçerli bir YAML nesnesi değil";

ConfigText failure(std::string message, std::shared_ptr<const Error> cause = nullptr) {
  ConfigText out;
  out.error = Error{std::move(message), std::move(cause)};
  return out;
}

// yamlServer: ip and version are texts, port an integer.
std::unique_ptr<yaml::Node> serverNode(std::string_view address, std::int64_t port,
                                       std::string_view version) {
  auto node = yaml::mapping();
  yaml::addPair(*node, "ip", yaml::scalar(std::string(address)));
  yaml::addPair(*node, "port", yaml::scalar(std::to_string(port), yaml::ScalarStyle::Plain));
  yaml::addPair(*node, "version", yaml::scalar(std::string(version)));
  return node;
}

// One yamlBot per account.
std::unique_ptr<yaml::Node> botsNode(const std::vector<botInfo>& bots) {
  auto list = yaml::sequence();
  for (const botInfo& bot : bots) list->children.push_back(botNode(bot));
  return list;
}

bool keyIs(const yaml::Node& key, std::string_view name) {
  return key.kind == yaml::NodeKind::Scalar && key.text == name;
}

// The first pair with this key gets value, its key node kept; else the pair is appended.
void placeSection(yaml::Node& root, std::string_view name, std::unique_ptr<yaml::Node> value) {
  auto& children = root.children;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (keyIs(*children[i], name)) {
      children[i + 1] = std::move(value);
      return;
    }
  }
  yaml::addPair(root, std::string(name), std::move(value));
  children[children.size() - 2]->style = yaml::ScalarStyle::Plain;
}

void removeSection(yaml::Node& root, std::string_view name) {
  auto& children = root.children;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (keyIs(*children[i], name)) {
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i),
                     children.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return;
    }
  }
}

// The template is read whole, with the merged copy beside it: larger ones are refused.
constexpr std::size_t kMaxTemplateBytes = 4 << 20;

// The template's text, or the message of why it could not be read.
std::optional<std::string> readTemplate(const std::string& path, std::string& content) {
  platform::FileRead read = platform::readRegularFile(path, kMaxTemplateBytes);
  switch (read.status) {
    case platform::FileRead::Status::Ok:
      content = std::move(read.content);
      return std::nullopt;
    case platform::FileRead::Status::NotRegular:
      return path + ": düzenli bir dosya değil";
    case platform::FileRead::Status::TooLarge:
      return path + ": 4 MiB sınırından büyük";
    case platform::FileRead::Status::Failed:
      break;
  }
  return path + ": " + read.reason;
}

}  // namespace

std::unique_ptr<yaml::Node> botNode(const botInfo& bot) {
  // game holds mode, and home only when it is not empty.
  auto game = yaml::mapping();
  yaml::addPair(*game, "mode", yaml::scalar(bot.mode));
  if (!bot.home.empty()) yaml::addPair(*game, "home", yaml::scalar(bot.home));
  auto item = yaml::mapping();
  yaml::addPair(*item, "username", yaml::scalar(bot.username));
  yaml::addPair(*item, "password", yaml::scalar(bot.password));
  yaml::addPair(*item, "game", std::move(game));
  return item;
}

ConfigText buildConfig(std::string_view templateText, std::string_view address, std::int64_t port,
                       std::string_view version, const std::vector<botInfo>& bots) {
  yaml::ParseResult parsed = yaml::parse(templateText, true);
  if (parsed.tooDeep) {
    return failure("şablon çok derin (en çok " + std::to_string(yaml::kMaxDepth) +
                   " düzey iç içe olabilir): " + *parsed.error);
  }
  if (parsed.error) return failure(*parsed.error);
  if (parsed.documents.empty() || !parsed.documents.front().root ||
      parsed.documents.front().root->kind != yaml::NodeKind::Mapping) {
    return failure(kNotObject);
  }
  yaml::Document& doc = parsed.documents.front();
  placeSection(*doc.root, "server", serverNode(address, port, version));
  placeSection(*doc.root, "bots", botsNode(bots));
  removeSection(*doc.root, "bot");

  ConfigText out;
  out.text = yaml::emit(doc);
  // The tree is done with: the read-back's values need not share the memory with it.
  parsed.documents.clear();
  if (yaml::DataResult check = yaml::readData(out.text); check.error) {
    auto cause = std::make_shared<const Error>(Error{*check.error, nullptr});
    return failure("oluşturulan config geçersiz: " + cause->message, cause);
  }
  return out;
}

bool writeConfigStep(const std::string& dir, std::string_view address, std::int64_t port,
                     std::string_view version, const std::vector<botInfo>& bots) {
  const std::string configPath = platform::joinPath(dir, "bilgiler.yml");
  const std::string examplePath = platform::joinPath(dir, "bilgiler.example.yml");
  struct stat st {};
  const std::string templatePath = ::stat(examplePath.c_str(), &st) == 0 ? examplePath : configPath;
  if (::stat(templatePath.c_str(), &st) != 0) {
    crossLine(" Config şablonu bulunamadı: " + templatePath);
    return false;
  }
  std::string content;
  if (std::optional<std::string> err = readTemplate(templatePath, content)) {
    crossLine(" Config şablonu okunamadı");
    logError(*err);
    return false;
  }
  ConfigText built = buildConfig(content, address, port, version, bots);
  if (built.error) {
    crossLine(" Config oluşturulamadı");
    logError(built.error->message);
    return false;
  }
  // A failed write leaves the old file as it was. The file holds passwords: mode 0600.
  if (std::optional<std::string> err =
          platform::replaceFile(platform::cleanPath(dir), configPath, built.text, 0600)) {
    crossLine(" Config yazılamadı: " + configPath);
    logError(*err);
    return false;
  }
  checkLine(" Config yazıldı: " + configPath + " (" + std::to_string(bots.size()) + " bot)");
  return true;
}
