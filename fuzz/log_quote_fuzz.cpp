// The log quoting on arbitrary bytes. A bare value is the text itself and
// holds nothing that needs quoting; a quoted one is one line that reads back
// to the text through the unquoter below. A whole record with a fuzzed key
// and value still splits, on blanks outside quotes, into exactly its four
// fields: input cannot forge a field or a line.
#include <stdint.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "internal/logging/logger.h"
#include "internal/logging/quote.h"

namespace {

std::optional<uint32_t> Hex(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;  // upper case is not the quoting's form
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Reads the double-quoted literal at the start of `quoted` into *text;
// returns the length of the literal, or nothing when it is not well formed.
std::optional<size_t> Unquote(std::string_view quoted, std::string* text) {
  if (quoted.empty() || quoted[0] != '"') return std::nullopt;
  size_t i = 1;
  while (i < quoted.size()) {
    auto b = static_cast<unsigned char>(quoted[i]);
    if (b == '"') return i + 1;
    if (b < 0x20 || b == 0x7F) return std::nullopt;  // raw control bytes never appear
    if (b != '\\') {
      *text += quoted[i++];
      continue;
    }
    if (i + 1 >= quoted.size()) return std::nullopt;
    char kind = quoted[i + 1];
    static const std::string_view kSimple = "\"\\abfnrtv";
    static const std::string_view kMeaning = "\"\\\a\b\f\n\r\t\v";
    if (size_t k = kSimple.find(kind); k != std::string_view::npos) {
      *text += kMeaning[k];
      i += 2;
      continue;
    }
    size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || i + 2 + digits > quoted.size()) return std::nullopt;
    std::optional<uint32_t> value = Hex(quoted.substr(i + 2, digits));
    if (!value) return std::nullopt;
    if (kind == 'x') {
      *text += static_cast<char>(*value);
    } else {
      fuzz::AppendUtf8(*text, *value);
    }
    i += 2 + digits;
  }
  return std::nullopt;
}

// The text a bare or quoted field stands for, and its length in `field`.
size_t ReadPart(std::string_view field, char stop, std::string* text) {
  if (!field.empty() && field[0] == '"') {
    std::optional<size_t> n = Unquote(field, text);
    fuzz::Check(n.has_value(), "malformed quoted field");
    return *n;
  }
  size_t n = field.find(stop);
  *text = std::string(field.substr(0, n));
  return n == std::string_view::npos ? field.size() : n;
}

void CheckValue(std::string_view text) {
  std::string out;
  logging::AppendMaybeQuoted(out, text);
  fuzz::Check(out.find('\n') == std::string::npos, "newline in output");
  if (!logging::NeedsQuoting(text)) {
    fuzz::Check(out == text, "bare output differs from the text");
    fuzz::Check(!text.empty() && text.find_first_of(" =\"") == std::string_view::npos,
                "bare text holds a blank, = or a quote");
    return;
  }
  std::string back;
  std::optional<size_t> n = Unquote(out, &back);
  fuzz::Check(n.has_value() && *n == out.size(), "quoted output is not one literal");
  fuzz::Check(back == text, "quoted output does not read back to the text");
}

void CheckRecord(std::string_view key, std::string_view value) {
  std::string line;
  timespec when{1'700'000'000, 123'000'000};
  logging::FormatRecord(line, when, logging::Level::kInfo, "fuzz record", {{key, value}});
  fuzz::Check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
              "record is not exactly one line");
  std::string_view rest(line.data(), line.size() - 1);
  std::vector<std::pair<std::string, std::string>> fields;
  while (!rest.empty()) {
    std::string k, v;
    size_t n = ReadPart(rest, '=', &k);
    fuzz::Check(n < rest.size() && rest[n] == '=', "field without =");
    rest.remove_prefix(n + 1);
    n = ReadPart(rest, ' ', &v);
    rest.remove_prefix(n);
    fields.emplace_back(k, v);
    if (rest.empty()) break;
    fuzz::Check(rest[0] == ' ' && rest.size() > 1, "fields not separated by one blank");
    rest.remove_prefix(1);
  }
  fuzz::Check(fields.size() == 4, "record does not have exactly four fields");
  fuzz::Check(fields[1] == std::pair<std::string, std::string>("level", "INFO") &&
                  fields[2] == std::pair<std::string, std::string>("msg", "fuzz record"),
              "level or message changed");
  fuzz::Check(fields[3].first == key && fields[3].second == value, "attribute changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  CheckValue(input);
  // The first byte chooses where the key ends and the value begins.
  size_t cut = size == 0 ? 0 : 1 + data[0] % size;
  CheckRecord(input.substr(1 < size ? 1 : size, cut > 1 ? cut - 1 : 0), input.substr(cut));
  return 0;
}
