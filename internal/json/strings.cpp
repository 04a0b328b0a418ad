// Characters: UTF-8, string literal contents and bytes shown in errors.
// Invalid input never fails here: it becomes U+FFFD, one per offending byte
// or lone surrogate.
#include "internal/json/syntax.h"

namespace json::internal {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsHighSurrogate(char32_t r) { return r >= 0xD800 && r < 0xDC00; }
bool IsLowSurrogate(char32_t r) { return r >= 0xDC00 && r <= 0xDFFF; }

}  // namespace

bool StringReader::Next(char32_t* r) {
  if (pos_ >= body_.size()) return false;
  const unsigned char c = static_cast<unsigned char>(body_[pos_]);
  if (c == '\\') {
    *r = ReadEscape();
  } else if (c < 0x80) {
    *r = c;
    ++pos_;
  } else {
    const base::utf8::Rune rune = base::utf8::Decode(body_.substr(pos_));
    *r = rune.value;
    pos_ += rune.size;
  }
  return true;
}

char32_t StringReader::ReadEscape() {
  const char code = body_[pos_ + 1];
  pos_ += 2;
  switch (code) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': break;
    default: return static_cast<unsigned char>(code);  // '"', '\\' or '/'
  }
  const char32_t first = ReadHex4();
  if (!IsHighSurrogate(first) && !IsLowSurrogate(first)) return first;
  if (IsHighSurrogate(first) && body_.substr(pos_, 2) == "\\u") {
    const size_t after_first = pos_;
    pos_ += 2;
    const char32_t second = ReadHex4();
    if (IsLowSurrogate(second)) return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    // Not a pair: the second escape is read again on its own.
    pos_ = after_first;
  }
  return base::utf8::kReplacement;
}

char32_t StringReader::ReadHex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 4) | HexValue(body_[pos_ + i]);
  pos_ += 4;
  return value;
}

void AppendUnquoted(std::string& out, std::string_view body) {
  // Runs of plain ASCII and valid UTF-8 are copied as they stand; only
  // escapes and invalid bytes are decoded one by one.
  size_t start = 0;
  size_t i = 0;
  while (i < body.size()) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c != '\\') {
      const base::utf8::Rune rune = base::utf8::Decode(body.substr(i));
      if (rune.valid) {
        i += rune.size;
        continue;
      }
    }
    out.append(body, start, i - start);
    StringReader reader(body.substr(i));
    char32_t r = 0;
    reader.Next(&r);
    base::utf8::Append(out, r);
    i += reader.consumed();
    start = i;
  }
  out.append(body, start, body.size() - start);
}

std::string QuoteByte(unsigned char c) {
  // The forms of a quoted character literal, with the quote marks swapped.
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "'";
  if (c < 0x20 || c == 0x7f) {
    out.append("\\x");
  } else if ((c >= 0x80 && c <= 0xa0) || c == 0xad) {
    // C1 controls, no-break space and soft hyphen are not printable.
    out.append("\\u00");
  } else {
    base::utf8::Append(out, c);
    return out.append("'");
  }
  out.append(1, kHex[c >> 4]).append(1, kHex[c & 0xf]);
  return out.append("'");
}

}  // namespace json::internal
