// The bot's configuration file, merged from the template it ships.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/records.h"
#include "yaml/yaml.h"

/// An error message, with the error it wraps, if any.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
};

/// The template with server and bots put in and the old bot section removed, or an error.
struct ConfigText {
  std::string text;  // valid only when error is empty
  std::optional<Error> error;
};
/// The yamlBot node of one account: username, password, game (mode, and home when not empty).
std::unique_ptr<platform::yaml::Node> botNode(const botInfo& bot);
ConfigText buildConfig(std::string_view templateText, std::string_view address, std::int64_t port,
                       std::string_view version, const std::vector<botInfo>& bots);
/// Writes dir/bilgiler.yml from dir/bilgiler.example.yml (or bilgiler.yml itself).
bool writeConfigStep(const std::string& dir, std::string_view address, std::int64_t port,
                     std::string_view version, const std::vector<botInfo>& bots);
