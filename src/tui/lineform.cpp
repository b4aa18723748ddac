// The one-field forms and the spinner in plain lines. The fields keep their own rules (the
// validator, the answer letters, the cursor of a list): the typed line is handed to them as
// keys, so both ways of asking accept exactly the same answers.
#include "tui/lineform.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "sys/text.h"
#include "tui/style.h"

namespace platform {
namespace {

constexpr std::string_view kNewline = "\r\n";

FormOutcome outcome(FormOutcome::Status status, TerminalError error = {}) {
  FormOutcome o;
  o.status = status;
  o.error = std::move(error);
  return o;
}

const TerminalError kWriteFailed{TerminalFailure::Io, "write to the terminal failed"};

bool isQuit(const Key& key, const KeyMap& keys) {
  return std::find(keys.quit.keys.begin(), keys.quit.keys.end(), key.kind) != keys.quit.keys.end();
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Backspace, space, backspace for each column of c: how a line editor takes a character back
// on any terminal, with no escape sequence.
std::string takeBack(char32_t c) {
  std::string out;
  for (int i = 0; i < charWidth(c); ++i) out += "\b \b";
  return out;
}

struct LineRead {
  FormOutcome::Status status = FormOutcome::Status::Answered;
  std::string text;  ///< the line, for Answered
  TerminalError error;
};

// One line of keys, echoed as typed (not at all when masked). The cursor stays at the end:
// keys that would move it are ignored.
LineRead readLine(Terminal& terminal, const KeyMap& keys, bool masked, std::string_view prompt) {
  KeyDecoder decoder;
  std::u32string line;
  while (true) {
    const int wait = decoder.waitMs();
    ReadResult got = terminal.read(wait);
    std::vector<Key> pressed;
    if (got.status == ReadResult::Status::Continued) {
      // Back from a stop, below what the shell printed: the prompt and the line so far again.
      std::string again(prompt);
      for (const char32_t c : line) {
        if (!masked) appendUtf8(again, c);
      }
      terminal.write(std::string(kNewline) + again);
    } else if (got.status == ReadResult::Status::Bytes) {
      pressed = decoder.feed(got.bytes);
    } else if (got.status == ReadResult::Status::Timeout) {
      pressed = decoder.elapsed(std::max(wait, 0));
    } else if (got.status == ReadResult::Status::Failed) {
      return {FormOutcome::Status::Failed, {}, got.error};
    }
    std::string echo;
    for (const Key& key : pressed) {
      if (isQuit(key, keys)) {
        terminal.write(echo + std::string(kNewline));
        return {FormOutcome::Status::Quit, {}, {}};
      }
      switch (key.kind) {
        case KeyKind::Char:
        case KeyKind::Paste: {
          const std::string text = printableText(key.text);
          std::size_t i = 0;
          while (i < text.size()) {
            if (const auto c = decodeUtf8(text, i)) line += *c;
          }
          if (!masked) echo += text;
          break;
        }
        case KeyKind::Backspace:
          if (!line.empty()) {
            if (!masked) echo += takeBack(line.back());
            line.pop_back();
          }
          break;
        case KeyKind::CtrlU:
          for (auto c = line.rbegin(); c != line.rend() && !masked; ++c) echo += takeBack(*c);
          line.clear();
          break;
        case KeyKind::Enter: {
          if (!terminal.write(echo + std::string(kNewline))) {
            return {FormOutcome::Status::Failed, {}, kWriteFailed};
          }
          LineRead read;
          for (const char32_t c : line) appendUtf8(read.text, c);
          return read;
        }
        default:
          break;
      }
    }
    if (!echo.empty() && !terminal.write(echo)) {
      return {FormOutcome::Status::Failed, {}, kWriteFailed};
    }
  }
}

// Writes intro once, then prompt, reads a line and hands it to answer, until answer takes it
// (nullopt); otherwise answer's text is written and the prompt comes again.
template <class Answer>
FormOutcome ask(std::string_view intro, std::string_view prompt, bool masked, const KeyMap& keys,
                Answer answer) {
  // Lines printed on stdout must be on the terminal before the question.
  std::fflush(stdout);
  OpenedTerminal opened = Terminal::open(/*plain=*/true);
  if (!opened.terminal) return outcome(FormOutcome::Status::Failed, opened.error);
  Terminal& terminal = *opened.terminal;
  std::string out(intro);
  while (true) {
    out += prompt;
    if (!terminal.write(out)) return outcome(FormOutcome::Status::Failed, kWriteFailed);
    LineRead line = readLine(terminal, keys, masked, prompt);
    if (line.status != FormOutcome::Status::Answered) return outcome(line.status, line.error);
    std::optional<std::string> again = answer(line.text);
    if (!again) return outcome(FormOutcome::Status::Answered);
    out = std::move(*again);
  }
}

std::string titleLine(std::string_view title) {
  return "◆ " + std::string(title) + std::string(kNewline);
}

}  // namespace

FormOutcome runLineForm(TextField& field, const KeyMap& keys) {
  const std::string initial = field.value();
  const std::string prompt = (initial.empty() ? "" : "[" + initial + "] ") + "> ";
  return ask(titleLine(field.title()), prompt, field.masked(), keys,
             [&](const std::string& line) -> std::optional<std::string> {
               field.onKey({KeyKind::End, {}});
               field.onKey({KeyKind::CtrlU, {}});
               field.onKey({KeyKind::Paste, line.empty() ? initial : line});
               if (field.onKey({KeyKind::Enter, {}}) == FieldStep::Submit) return std::nullopt;
               return "│ " + field.error() + std::string(kNewline);
             });
}

FormOutcome runLineForm(ConfirmField& field, const KeyMap& keys) {
  const auto letter = [](const std::string& letters, bool preset) {
    std::string first = letters.substr(0, 1);
    if (preset && !first.empty() && first[0] >= 'a' && first[0] <= 'z') first[0] -= 'a' - 'A';
    return first;
  };
  const bool preset = field.value();
  const std::string prompt = field.yesLabel() + "/" + field.noLabel() + " [" +
                             letter(field.yesLetters(), preset) + "/" +
                             letter(field.noLetters(), !preset) + "] > ";
  return ask(
      titleLine(field.title()), prompt, false, keys,
      [&](const std::string& line) -> std::optional<std::string> {
        const std::string answer = asciiLower(trimView(line));
        std::string key = answer;
        if (answer == asciiLower(field.yesLabel())) key = field.yesLetters().substr(0, 1);
        if (answer == asciiLower(field.noLabel())) key = field.noLetters().substr(0, 1);
        const Key pressed = answer.empty() ? Key{KeyKind::Enter, {}} : Key{KeyKind::Char, key};
        if ((answer.empty() || key.size() == 1) && field.onKey(pressed) == FieldStep::Submit) {
          return std::nullopt;
        }
        return std::string();
      });
}

FormOutcome runLineForm(SelectField& field, const KeyMap& keys) {
  const auto& labels = field.labels();
  std::string intro = titleLine(field.title());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    intro += "  " + std::to_string(i + 1) + ") " + labels[i] + std::string(kNewline);
  }
  const std::string prompt = "(1-" + std::to_string(labels.size()) + ") > ";
  return ask(intro, prompt, false, keys,
             [&](const std::string& line) -> std::optional<std::string> {
               const auto number = parseInt64(trimView(line));
               if (!number || *number < 1 || *number > static_cast<std::int64_t>(labels.size())) {
                 return std::string();
               }
               field.onKey({KeyKind::Home, {}});
               for (std::int64_t k = 1; k < *number; ++k) field.onKey({KeyKind::Down, {}});
               if (field.onKey({KeyKind::Enter, {}}) == FieldStep::Submit) return std::nullopt;
               return std::string();
             });
}

bool runLineSpinner(std::string_view title, const std::function<void(const ProgressSink&)>& action,
                    const KeyMap& keys) {
  std::fflush(stdout);
  OpenedTerminal opened = Terminal::open(/*plain=*/true);
  const ProgressSink unshown = [](std::string_view) {};
  if (!opened.terminal) {
    action(unshown);
    return false;
  }
  Terminal& terminal = *opened.terminal;
  terminal.write(std::string(title) + std::string(kNewline));
  // Raw mode keeps ctrl+c a key while the action runs; what was typed is read afterwards.
  action(unshown);
  KeyDecoder decoder;
  bool quit = false;
  for (ReadResult got = terminal.read(0);
       got.status != ReadResult::Status::Timeout && got.status != ReadResult::Status::Failed;
       got = terminal.read(0)) {
    for (const Key& key : decoder.feed(got.bytes)) quit = quit || isQuit(key, keys);
  }
  for (const Key& key : decoder.elapsed(kEscWaitMs)) quit = quit || isQuit(key, keys);
  return quit;
}

}  // namespace platform
