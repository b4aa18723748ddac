// The accounts and server commands: bilgiler.yml's bots and server sections shown and changed
// without the install wizard, each change written as the wizard writes the file.
#include "app/accounts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/commands.h"
#include "install/accounts.h"
#include "install/steps.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "tui/style.h"
#include "ui/ui.h"

namespace {

// Larger files are refused with the TooLarge status, whose message names the 4 MiB limit.
constexpr std::size_t kMaxConfigBytes = 4 << 20;
constexpr std::size_t kMaxPasswordBytes = 4096;

// A command line the command cannot use: as the parser reports one, exit status 2.
int usageError(std::string_view prefix, std::string_view message) {
  // Both views are printed by length, since a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s%.*s\n%s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(message.size()), message.data(), std::string(kUsageHint).c_str());
  return 2;
}

// Questions need a terminal on both ends: input to answer and output to show them.
bool onTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

// dir is where the file is replaced, path is named in messages, and text is the file's content.
struct ConfigFile {
  std::string dir, path, text;
};

// dir/bilgiler.yml, or nullopt after its failure line.
std::optional<ConfigFile> readConfig(const CommandLine& line) {
  ConfigFile file;
  file.dir = commandDir(line);
  file.path = platform::joinPath(file.dir, "bilgiler.yml");
  platform::FileRead read = platform::readRegularFile(file.path, kMaxConfigBytes);
  // NotRegular and TooLarge have their own messages; Failed falls through to the errno check
  // below.
  switch (read.status) {
    case platform::FileRead::Status::Ok:
      file.text = std::move(read.content);
      return file;
    case platform::FileRead::Status::NotRegular:
      crossLine(" bilgiler.yml okunamadı: " + file.path);
      logError("düzenli bir dosya değil");
      return std::nullopt;
    case platform::FileRead::Status::TooLarge:
      crossLine(" bilgiler.yml okunamadı: " + file.path);
      logError("4 MiB sınırından büyük");
      return std::nullopt;
    case platform::FileRead::Status::Failed:
      break;
  }
  // A missing file gets its own line and no reason; any other failure adds the system's reason.
  if (read.error == ENOENT) {
    crossLine(" bilgiler.yml bulunamadı: " + file.path);
  } else {
    crossLine(" bilgiler.yml okunamadı: " + file.path);
    logError(read.reason);
  }
  return std::nullopt;
}

// Writes the changed text (0600, in one step) and says how the change reaches the bot.
int applyChange(const CommandLine& line, const ConfigFile& file, const ConfigText& changed,
                const std::string& done) {
  // On a merge error the file is left untouched and the command ends with status 1.
  if (changed.error) {
    crossLine(" bilgiler.yml değiştirilmedi");
    logError(changed.error->message);
    return 1;
  }
  // replaceFile returns an error text on failure; mode 0600 keeps the passwords the file holds
  // readable only by its owner.
  if (auto err = platform::replaceFile(file.dir, file.path, changed.text, 0600)) {
    crossLine(" Config yazılamadı: " + file.path);
    logError(*err);
    return 1;
  }
  checkLine(done);
  // With --restart the exit status is that of the restart.
  if (line.restart) return restartBot(line);
  logInfo("Değişiklik bot yeniden başlatılınca geçerli olur: tavlon restart");
  return 0;
}

// The password: from standard input with --password-stdin, else asked on the terminal.
std::optional<std::string> takePassword(const CommandLine& line, std::string_view prefix,
                                        int& status) {
  if (!line.passwordStdin) {
    // Without --password-stdin the password must be asked, so with no terminal this is a usage
    // error with status 2.
    if (!onTerminal()) {
      status = usageError(prefix, "şifre için --password-stdin gerekli (terminal yok)");
      return std::nullopt;
    }
    allowQuestions();
    return askPassword("Şifre", minLength("Şifre", 3));
  }
  // Enough for the longest password, its "\r\n" and one byte more, which tells a longer one.
  std::string input;
  char buf[1024];
  std::size_t n = 0;
  // Reading stops once more than 4098 bytes have come, so a longer input still reaches
  // passwordFromInput with more than 4096 bytes after its line end and is refused as too long
  // instead of being cut short.
  while (input.size() <= kMaxPasswordBytes + 2 && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
    input.append(buf, n);
  }
  StdinPassword read = passwordFromInput(input);
  if (read.error) {
    status = usageError(prefix, "--password-stdin: " + *read.error);
    return std::nullopt;
  }
  return read.password;
}

// The option's value trimmed, or the validator's message as a usage error.
std::optional<std::string> checked(const std::optional<std::string>& value, std::string_view name,
                                   const Validator& validate, std::string_view prefix,
                                   int& status) {
  // An option not given gives nullopt and leaves status at 0; a given value that fails sets status
  // to 2, so callers tell the two apart by status.
  if (!value) return std::nullopt;
  if (auto why = validate(*value)) {
    status = usageError(prefix, std::string(name) + ": " + *why);
    return std::nullopt;
  }
  // The validator sees the value as typed; the trimmed value is what gets stored.
  return platform::trim(*value);
}

int listAccounts(const CommandLine& line) {
  const auto file = readConfig(line);
  if (!file) return 1;
  const AccountList list = readAccounts(file->text);
  if (list.error) {
    crossLine(" bilgiler.yml okunamadı: " + file->path);
    logError(list.error->message);
    return 1;
  }
  note("Hesaplar (" + std::to_string(list.bots.size()) + " bot)", accountRows(list.bots));
  return 0;
}

int addCommand(const CommandLine& line, std::string_view prefix) {
  int status = 0;
  botInfo bot;
  // With no account options and a terminal, every field is asked interactively.
  if (!line.username && !line.mode && !line.home && !line.passwordStdin && onTerminal()) {
    allowQuestions();
    bot = askBot();
  } else {
    if (!line.username) return usageError(prefix, "--username gerekli");
    // What the wizard offers stands in for an option left out.
    bot.username =
        checked(line.username, "--username", validateUsername, prefix, status).value_or("");
    if (status == 0) {
      // The mode defaults to "vadi" and the home to empty, and each is still checked by its
      // validator.
      bot.mode =
          checked(line.mode.value_or("vadi"), "--mode", required("Oyun modu"), prefix, status)
              .value_or("");
    }
    if (status == 0) {
      bot.home = checked(line.home.value_or(""), "--home", oneLine("Home adı"), prefix, status)
                     .value_or("");
    }
    // Every option is checked before the password is read, so a bad option does not consume
    // standard input.
    if (status != 0) return status;
    const auto password = takePassword(line, prefix, status);
    if (!password) return status;
    bot.password = *password;
  }
  // The file is read only after all input has been taken.
  const auto file = readConfig(line);
  if (!file) return 1;
  const ConfigText changed = addAccount(file->text, bot);
  // The count comes from reading the merged text back; on an error it is 0, and applyChange then
  // fails without showing it.
  const std::size_t count = changed.error ? 0 : readAccounts(changed.text).bots.size();
  return applyChange(line, *file, changed,
                     " Hesap eklendi: " + bot.username + " (" + std::to_string(count) + " bot)");
}

}  // namespace

// Widths come from displayWidth, so columns with multi-byte letters still line up; each column but
// the last is padded to its widest cell plus two spaces.
std::vector<std::string> accountRows(const std::vector<botInfo>& bots) {
  const std::vector<std::string> head = {"No", "Kullanıcı adı", "Oyun modu", "Home"};
  std::vector<std::vector<std::string>> cells = {head};
  for (std::size_t k = 0; k < bots.size(); ++k) {
    // The file may have been edited by hand: what a terminal would obey is written out.
    cells.push_back({std::to_string(k + 1), platform::visibleText(bots[k].username),
                     platform::visibleText(bots[k].mode),
                     bots[k].home.empty() ? "-" : platform::visibleText(bots[k].home)});
  }
  std::vector<std::size_t> widths(head.size(), 0);
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], platform::displayWidth(row[c]));
    }
  }
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
      text += row[c];
      if (c + 1 < row.size()) {
        // For the header "Kullanıcı adı" (width 13) and a cell "abc" (width 3), 12 spaces follow
        // the cell.
        text += std::string(widths[c] - platform::displayWidth(row[c]) + 2, ' ');
      }
    }
    rows.push_back(std::move(text));
  }
  // With no bots the table is just the header, followed by this line.
  if (bots.empty()) rows.push_back("bilgiler.yml'de hesap yok");
  return rows;
}

StdinPassword passwordFromInput(std::string_view input) {
  StdinPassword out;
  // One line, as echo and printf give it; white space around it is dropped as the prompt does.
  std::string_view text = input;
  // One "\n" and then one "\r" are removed: "abc\r\n" gives "abc", while "abc\n\n" keeps a "\n"
  // and is refused as more than one line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // The length is checked before trimming, so leading or trailing spaces count toward the 4096
  // bytes.
  if (text.size() > kMaxPasswordBytes) {
    out.error = "şifre " + std::to_string(kMaxPasswordBytes) + " bayttan uzun olamaz";
    return out;
  }
  if (text.find('\n') != std::string_view::npos) {
    out.error = "şifre tek bir satır olmalı";
    return out;
  }
  // The minimum length is checked on the text before it is trimmed.
  if (auto why = minLength("Şifre", 3)(text)) {
    out.error = *why;
    return out;
  }
  out.password = platform::trim(text);
  return out;
}

int accountsCommand(const CommandLine& line) {
  const std::vector<std::string>& ops = line.operands;
  const std::string action = ops.empty() ? "" : ops[0];
  const std::string prefix = "tavlon accounts" + (action.empty() ? "" : " " + action) + ": ";
  // These actions need a user name as the second operand.
  const bool named = action == "remove" || action == "passwd" || action == "set";
  if (!action.empty() && action != "add" && !named) {
    return usageError("tavlon accounts: ", "bilinmeyen işlem: " + action);
  }
  if (named && ops.size() < 2) return usageError(prefix, "KULLANICI gerekli");
  // Listing and add take at most one operand, the named actions two: "accounts remove a b" reports
  // "b" as unexpected.
  if (ops.size() > (named ? 2u : 1u))
    return usageError(prefix, "beklenmeyen argüman: " + ops.back());
  // Each option belongs to the changes that use it.
  const struct {
    bool given;
    const char* name;
    bool allowed;
  } kOptions[] = {
      {line.username.has_value(), "--username", action == "add"},
      {line.mode.has_value(), "--mode", action == "add" || action == "set"},
      {line.home.has_value(), "--home", action == "add" || action == "set"},
      {line.passwordStdin, "--password-stdin", action == "add" || action == "passwd"},
      {line.restart, "--restart", !action.empty()},
  };
  // An option given with an action that does not use it is a usage error, before any file is read.
  for (const auto& o : kOptions) {
    if (o.given && !o.allowed) {
      return usageError(prefix, std::string(o.name) + " bu işlemle kullanılmaz");
    }
  }
  if (action.empty()) return listAccounts(line);
  if (action == "add") return addCommand(line, prefix);

  const std::string& username = ops[1];
  int status = 0;
  // The change is chosen and its input gathered first, then applied to the file's text once it has
  // been read.
  std::function<ConfigText(const std::string&)> change;
  std::string done;
  if (action == "remove") {
    // username refers to ops, which outlives the call to change below.
    change = [&](const std::string& text) { return removeAccount(text, username); };
    done = " Hesap silindi: " + username;
  } else if (action == "passwd") {
    // The password is taken before the file is read, so a bad one leaves the file unread and
    // unchanged.
    const auto password = takePassword(line, prefix, status);
    if (!password) return status;
    change = [&, password](const std::string& text) {
      return changePassword(text, username, *password);
    };
    done = " Şifre değiştirildi: " + username;
  } else {
    // set needs at least one of --mode and --home.
    if (!line.mode && !line.home) return usageError(prefix, "--mode ya da --home gerekli");
    AccountChange fields;
    fields.mode = checked(line.mode, "--mode", required("Oyun modu"), prefix, status);
    if (status == 0)
      fields.home = checked(line.home, "--home", oneLine("Home adı"), prefix, status);
    if (status != 0) return status;
    change = [&, fields](const std::string& text) { return changeAccount(text, username, fields); };
    done = " Hesap değiştirildi: " + username;
  }
  const auto file = readConfig(line);
  if (!file) return 1;
  const ConfigText changed = change(file->text);
  // Only remove reports the remaining bot count, read back from the changed text.
  if (action == "remove" && !changed.error) {
    done += " (" + std::to_string(readAccounts(changed.text).bots.size()) + " bot)";
  }
  return applyChange(line, *file, changed, done);
}

int serverCommand(const CommandLine& line) {
  const std::string prefix = "tavlon server: ";
  int status = 0;
  ServerChange change;
  // Options are checked in turn, and the first one that fails stops the rest.
  change.ip = checked(line.ip, "--ip", required("Server adresi"), prefix, status);
  if (status == 0) {
    if (auto port = checked(line.port, "--port", validatePort, prefix, status)) {
      // The port text has already passed validatePort before decimalValue turns it into a number.
      change.port = decimalValue(*port);
    }
  }
  if (status == 0)
    change.version = checked(line.version, "--version", required("Sürüm"), prefix, status);
  if (status != 0) return status;
  // With no option given, the command only shows the server section.
  const bool show = !change.ip && !change.port && !change.version;
  // --restart with nothing to change is a usage error, reported before the file is read.
  if (show && line.restart) return usageError(prefix, "--restart bir değişiklik ister");

  const auto file = readConfig(line);
  if (!file) return 1;
  if (show) {
    const ServerFields server = readServer(file->text);
    if (server.error) {
      crossLine(" bilgiler.yml okunamadı: " + file->path);
      logError(server.error->message);
      return 1;
    }
    // The file may read without error yet have no server section; that too is a failure.
    if (!server.present) {
      crossLine(" bilgiler.yml'de server bölümü yok: " + file->path);
      return 1;
    }
    note("Sunucu", {"Adres:  " + platform::visibleText(server.ip),
                    "Port:   " + platform::visibleText(server.port),
                    "Sürüm:  " + platform::visibleText(server.version)});
    return 0;
  }
  const ConfigText changed = changeServer(file->text, change);
  std::string done = " Sunucu değiştirildi";
  if (!changed.error) {
    // The message shows the values read back from the new text, not the options as given.
    const ServerFields now = readServer(changed.text);
    done += ": " + platform::visibleText(now.ip) + ":" + platform::visibleText(now.port) +
            " (sürüm " + platform::visibleText(now.version) + ")";
  }
  return applyChange(line, *file, changed, done);
}
