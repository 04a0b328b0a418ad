// What the lock check reads from busctl, on arbitrary bytes: the words of a
// reply (any local user can put text into a match rule that root then
// lists), the match-rule shape, and the rules themselves.
#include <stdint.h>

#include <map>
#include <string>

#include "fuzz/support.h"
#include "internal/commands/lock/bus_reply.h"
#include "internal/commands/lock/listeners.h"

namespace {

// A word as busctl writes it: every byte that is not plain printable ASCII,
// and the quote and backslash, as an octal escape.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The pairs written back as a rule: every value quoted, an apostrophe as
// '\'' (close, escaped apostrophe, reopen).
std::string RuleText(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ',';
    out += key + "='";
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

void CheckWords(std::string_view input) {
  std::optional<std::vector<commands::BusWord>> words = commands::SplitBusReply(input);
  if (!words) return;
  std::string again;
  for (const commands::BusWord& word : *words) {
    fuzz::Check(word.quoted || (!word.text.empty() && word.text[0] != '"'), "bad bare word");
    again += (word.quoted ? Quote(word.text) : word.text) + " ";
  }
  std::optional<std::vector<commands::BusWord>> reread = commands::SplitBusReply(again);
  fuzz::Check(reread && reread->size() == words->size(), "words lost when written again");
  for (size_t i = 0; i < words->size(); ++i) {
    fuzz::Check((*reread)[i].text == (*words)[i].text && (*reread)[i].quoted == (*words)[i].quoted,
                "a word changed when written again");
  }
}

void CheckRule(std::string_view rule) {
  std::optional<std::map<std::string, std::string>> pairs = commands::ParseMatchRule(rule);
  bool hears = commands::HearsLock(rule, "/org/freedesktop/login1/session/_32");
  commands::HearsLock(rule, "");
  if (!pairs) {
    fuzz::Check(!hears, "an unreadable rule hears Lock");
    return;
  }
  fuzz::Check(commands::ParseMatchRule(RuleText(*pairs)) == pairs, "rule changed when written again");
  if (hears) {
    fuzz::Check(pairs->count("interface") || pairs->count("member"), "a catch-all rule hears Lock");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  CheckWords(input);
  CheckRule(input);
  if (std::optional<std::vector<commands::BusConnectionRules>> connections =
          commands::BusMatchRules(input)) {
    for (const commands::BusConnectionRules& connection : *connections) {
      for (const std::string& rule : connection.rules) CheckRule(rule);
    }
  }
  return 0;
}
