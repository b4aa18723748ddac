// The bot's configuration file, merged from the template it ships.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fd.h"
#include "platform/path.h"
#include "platform/yaml.h"
#include "ui.h"

namespace yaml = platform::yaml;

namespace {

// Reported when the template has no first document, or that document's root is not a mapping, so
// there is no place to put the server and bots sections.
constexpr const char* kNotObject = "şablon geçerli bir YAML nesnesi değil";

// Leaves text empty and sets only error; callers check error before they use text.
ConfigText failure(std::string message, std::shared_ptr<const Error> cause = nullptr) {
  ConfigText out;
  out.error = Error{std::move(message), std::move(cause)};
  return out;
}

// yamlServer: ip and version are texts, port an integer.
std::unique_ptr<yaml::Node> serverNode(std::string_view address, std::int64_t port,
                                       std::string_view version) {
  // The keys are added in this order (ip, port, version), and the emitted section lists them the
  // same way.
  auto node = yaml::mapping();
  yaml::addPair(*node, "ip", yaml::scalar(std::string(address)));
  // Port is forced to a plain scalar so that it reads back as an integer; for example, 25565 is
  // written as 25565, not "25565".
  yaml::addPair(*node, "port", yaml::scalar(std::to_string(port), yaml::ScalarStyle::Plain));
  yaml::addPair(*node, "version", yaml::scalar(std::string(version)));
  return node;
}

// One yamlBot per account; game holds mode, and home only when it is not empty.
std::unique_ptr<yaml::Node> botsNode(const std::vector<botInfo>& bots) {
  auto list = yaml::sequence();
  for (const botInfo& bot : bots) {
    auto game = yaml::mapping();
    yaml::addPair(*game, "mode", yaml::scalar(bot.mode));
    // An empty home leaves the key out entirely, rather than writing an empty text.
    if (!bot.home.empty()) yaml::addPair(*game, "home", yaml::scalar(bot.home));
    auto item = yaml::mapping();
    yaml::addPair(*item, "username", yaml::scalar(bot.username));
    yaml::addPair(*item, "password", yaml::scalar(bot.password));
    yaml::addPair(*item, "game", std::move(game));
    list->children.push_back(std::move(item));
  }
  return list;
}

// Only scalar keys can match, so a complex key never counts as a section name.
bool keyIs(const yaml::Node& key, std::string_view name) {
  return key.kind == yaml::NodeKind::Scalar && key.text == name;
}

// The first pair with this key gets value, its key node kept; else the pair is appended.
void placeSection(yaml::Node& root, std::string_view name, std::unique_ptr<yaml::Node> value) {
  auto& children = root.children;
  // Mapping children alternate key, value, key, value; the i + 1 bound skips a trailing key that
  // has no value.
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (keyIs(*children[i], name)) {
      // Only the value node is swapped, so the key keeps its comments and position.
      children[i + 1] = std::move(value);
      return;
    }
  }
  yaml::addPair(root, std::string(name), std::move(value));
  // addPair appended key then value, so size - 2 is the new key, and it is made plain.
  children[children.size() - 2]->style = yaml::ScalarStyle::Plain;
}

void removeSection(yaml::Node& root, std::string_view name) {
  auto& children = root.children;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (keyIs(*children[i], name)) {
      // Removes the key and its value together; only the first matching pair goes.
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i),
                     children.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return;
    }
  }
}

// Must run before any later call that can change errno, which is why callers build the message
// before close or unlink.
std::string osError(const std::string& path) { return path + ": " + std::strerror(errno); }

// Whole file, or the error's message.
std::optional<std::string> readWhole(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError(path);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      const std::string message = osError(path);
      ::close(fd);
      return message;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

// Writes through a temporary file in the same folder, flushed to disk and renamed over path,
// so a failed write leaves the old file as it was. The file holds passwords: mode 0600.
std::optional<std::string> writeAtomically(const std::string& dir, const std::string& path,
                                           std::string_view content) {
  // The temporary file sits in the target folder because rename only replaces atomically within
  // one filesystem.
  std::string temp = platform::joinPath(dir, ".bilgiler.yml.XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return osError(temp);
  const auto fail = [&](const std::string& message) {
    ::close(fd);
    ::unlink(temp.c_str());
    return message;
  };
  // The mode is narrowed before any password reaches the file.
  if (::fchmod(fd, 0600) != 0) return fail(osError(temp));
  if (!platform::writeAll(fd, content)) return fail(osError(temp));
  // The data is flushed before the rename, so the config name never points at a file whose
  // contents are not yet on disk.
  if (::fsync(fd) != 0) return fail(osError(temp));
  // A failed close is handled apart from fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::string message = osError(temp);
    ::unlink(temp.c_str());
    return message;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = osError(path);
    ::unlink(temp.c_str());
    return message;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace

ConfigText buildConfig(std::string_view templateText, std::string_view address, std::int64_t port,
                       std::string_view version, const std::vector<botInfo>& bots) {
  // The depth error is checked first so that the message names the limit, with the parser's own
  // text appended.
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
  // Sections already present are replaced in place; missing ones are appended, server before bots.
  placeSection(*doc.root, "server", serverNode(address, port, version));
  placeSection(*doc.root, "bots", botsNode(bots));
  // The old single bot section is dropped, since bots replaces it.
  removeSection(*doc.root, "bot");

  ConfigText out;
  out.text = yaml::emit(doc);
  // The emitted text is read back strictly, so a config that would not load is never returned; the
  // reader's error is kept as the cause.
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
  // The shipped example is preferred; without it, the existing bilgiler.yml serves as its own
  // template, so its other sections survive a rerun.
  const std::string templatePath = ::stat(examplePath.c_str(), &st) == 0 ? examplePath : configPath;
  // Fails when neither the example nor the config exists.
  if (::stat(templatePath.c_str(), &st) != 0) {
    crossLine(" Config şablonu bulunamadı: " + templatePath);
    return false;
  }
  std::string content;
  if (std::optional<std::string> err = readWhole(templatePath, content)) {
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
  if (std::optional<std::string> err =
          writeAtomically(platform::cleanPath(dir), configPath, built.text)) {
    crossLine(" Config yazılamadı: " + configPath);
    logError(*err);
    return false;
  }
  // Reports the number of accounts written, e.g. "(2 bot)".
  checkLine(" Config yazıldı: " + configPath + " (" + std::to_string(bots.size()) + " bot)");
  return true;
}
