#include "internal/commands/lock/bus_reply.h"

#include <stdint.h>

#include <utility>

#include "internal/text/fields.h"

namespace commands {

namespace {

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The escape at text[i] (just after the backslash) appended to out; the
// index past it, or npos for an escape busctl never writes.
size_t Unescape(std::string_view text, size_t i, std::string& out) {
  static constexpr std::string_view kFrom = "abfnrtv\\\"'";
  static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"'";
  if (i >= text.size()) return std::string_view::npos;
  if (size_t plain = kFrom.find(text[i]); plain != std::string_view::npos) {
    out += kTo[plain];
    return i + 1;
  }
  int base = text[i] == 'x' ? 16 : 8;
  size_t first = base == 16 ? i + 1 : i;
  size_t count = base == 16 ? 2 : 3;
  if (first + count > text.size()) return std::string_view::npos;
  int value = 0;
  for (size_t k = first; k < first + count; ++k) {
    int digit = DigitValue(text[k], base);
    if (digit < 0) return std::string_view::npos;
    value = value * base + digit;
  }
  if (value > 0xff) return std::string_view::npos;
  out += static_cast<char>(value);
  return first + count;
}

// Reads the words of a reply in order, each at most once.
class Cursor {
 public:
  explicit Cursor(std::vector<BusWord> words) : words_(std::move(words)) {}

  const BusWord* Next() { return at_ < words_.size() ? &words_[at_++] : nullptr; }
  bool NextIs(std::string_view bare) {
    const BusWord* word = Next();
    return word != nullptr && !word->quoted && word->text == bare;
  }
  std::optional<std::string> NextText() {
    const BusWord* word = Next();
    if (word == nullptr || !word->quoted) return std::nullopt;
    return word->text;
  }
  // A count of items: at most nine digits, so a reply can't ask for more
  // than it could hold.
  std::optional<size_t> NextCount() {
    std::optional<uint64_t> value = NextNumber(999999999);
    if (!value) return std::nullopt;
    return static_cast<size_t>(*value);
  }
  // A bare decimal number no larger than max.
  std::optional<uint64_t> NextNumber(uint64_t max) {
    const BusWord* word = Next();
    if (word == nullptr || word->quoted || word->text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : word->text) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (max - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return value;
  }
  bool Done() const { return at_ == words_.size(); }

 private:
  std::vector<BusWord> words_;
  size_t at_ = 0;
};

std::optional<Cursor> ReplyOf(std::string_view reply, std::string_view signature) {
  std::optional<std::vector<BusWord>> words = SplitBusReply(reply);
  if (!words) return std::nullopt;
  Cursor in(std::move(*words));
  if (!in.NextIs(signature)) return std::nullopt;
  return in;
}

// `count` quoted texts.
std::optional<std::vector<std::string>> Texts(Cursor& in, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string> text = in.NextText();
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace

std::optional<std::vector<BusWord>> SplitBusReply(std::string_view reply) {
  std::vector<BusWord> words;
  size_t i = 0;
  while (i < reply.size()) {
    if (text::IsSpace(reply[i])) {
      ++i;
      continue;
    }
    BusWord word;
    if (reply[i] != '"') {
      while (i < reply.size() && !text::IsSpace(reply[i])) word.text += reply[i++];
      words.push_back(std::move(word));
      continue;
    }
    word.quoted = true;
    for (++i;; ++i) {
      if (i >= reply.size()) return std::nullopt;
      if (reply[i] == '"') break;
      if (reply[i] != '\\') {
        word.text += reply[i];
        continue;
      }
      i = Unescape(reply, i + 1, word.text);
      if (i == std::string_view::npos) return std::nullopt;
      --i;  // the loop steps past the escape's last character
    }
    ++i;
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<bool> BusBool(std::string_view reply) {
  std::optional<Cursor> in = ReplyOf(reply, "b");
  if (!in) return std::nullopt;
  const BusWord* value = in->Next();
  if (value == nullptr || value->quoted || !in->Done()) return std::nullopt;
  if (value->text == "true") return true;
  if (value->text == "false") return false;
  return std::nullopt;
}

std::optional<std::string> BusUint(std::string_view reply) {
  std::optional<Cursor> in = ReplyOf(reply, "u");
  if (!in) return std::nullopt;
  std::optional<uint64_t> value = in->NextNumber(UINT32_MAX);
  if (!value || !in->Done()) return std::nullopt;
  return std::to_string(*value);
}

std::optional<std::string> BusString(std::string_view reply) {
  std::optional<Cursor> in = ReplyOf(reply, "s");
  if (!in) return std::nullopt;
  std::optional<std::string> text = in->NextText();
  if (!text || !in->Done()) return std::nullopt;
  return text;
}

bool SaysNoLock(const std::string& xml, const std::string& iface) {
  size_t at = xml.find("<interface name=\"" + iface + "\"");
  if (at == std::string::npos) return xml.find("<interface ") != std::string::npos;
  size_t end = xml.find("</interface>", at);
  return xml.substr(at, end - at).find("<method name=\"Lock\"") == std::string::npos;
}

std::optional<std::vector<std::string>> BusStrings(std::string_view reply) {
  std::optional<Cursor> in = ReplyOf(reply, "as");
  if (!in) return std::nullopt;
  std::optional<size_t> count = in->NextCount();
  if (!count) return std::nullopt;
  std::optional<std::vector<std::string>> out = Texts(*in, *count);
  if (!out || !in->Done()) return std::nullopt;
  return out;
}

std::optional<std::vector<BusConnectionRules>> BusMatchRules(std::string_view reply) {
  std::optional<Cursor> in = ReplyOf(reply, "a{sas}");
  if (!in) return std::nullopt;
  std::optional<size_t> count = in->NextCount();
  if (!count) return std::nullopt;
  std::vector<BusConnectionRules> out;
  for (size_t i = 0; i < *count; ++i) {
    std::optional<std::string> name = in->NextText();
    std::optional<size_t> rules = in->NextCount();
    if (!name || !rules) return std::nullopt;
    std::optional<std::vector<std::string>> rule_texts = Texts(*in, *rules);
    if (!rule_texts) return std::nullopt;
    out.push_back({std::move(*name), std::move(*rule_texts)});
  }
  if (!in->Done()) return std::nullopt;
  return out;
}

}  // namespace commands
