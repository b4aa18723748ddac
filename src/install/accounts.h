// The accounts and the server of a bilgiler.yml: read from its text, and changed one section at a
// time, with everything outside that section kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/config.h"
#include "install/records.h"
#include "yaml/yaml.h"

/// How many accounts a bilgiler.yml holds at most; at least one always stays.
inline constexpr std::size_t kMaxAccounts = 10;

/// The accounts under bots, in file order (fields missing in the file are empty), or an error.
struct AccountList {
  std::vector<botInfo> bots;
  std::optional<Error> error;
};
AccountList readAccounts(std::string_view configText);

/// The server section's three fields as written (port as its text); present is false when the
/// file has no server section.
struct ServerFields {
  bool present = false;
  std::string ip, port, version;
  std::optional<Error> error;
};
ServerFields readServer(std::string_view configText);

/// A new account at the end of bots; refused when bots would hold more than kMaxAccounts or an
/// account of that user name is there already.
ConfigText addAccount(std::string_view configText, const botInfo& bot);
/// Without the one account of that user name; refused when it is the last one.
ConfigText removeAccount(std::string_view configText, std::string_view username);
/// The account of that user name with a new password.
ConfigText changePassword(std::string_view configText, std::string_view username,
                          std::string_view password);
/// The fields of an account to change; an empty home removes the key.
struct AccountChange {
  std::optional<std::string> mode, home;
};
ConfigText changeAccount(std::string_view configText, std::string_view username,
                         const AccountChange& change);
/// The fields of the server section to change.
struct ServerChange {
  std::optional<std::string> ip;
  std::optional<std::int64_t> port;
  std::optional<std::string> version;
};
ConfigText changeServer(std::string_view configText, const ServerChange& change);

/// The text after the pair of key in doc's root (read from original, then changed in place or
/// appended) was changed: only that pair's lines written anew by the YAML writer where the
/// file's layout allows it, else the whole document as the install writes it. The documents
/// after the first stay byte for byte; where they exist and the layout allows no splice, the
/// change is refused. Checked by reading it back.
ConfigText rewriteSection(std::string_view original, platform::yaml::Document& doc,
                          std::string_view key);
