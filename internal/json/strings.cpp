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

Rune DecodeRune(std::string_view text) {
  const Rune bad{kReplacement, 1};
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  size_t size;
  char32_t value;
  // Bounds of the second byte; they exclude overlong forms, surrogates and
  // values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return bad;
  }
  if (text.size() < size) return bad;
  for (size_t i = 1; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < low || c > high) return bad;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (c & 0x3F);
  }
  return {value, size};
}

void AppendRune(std::string& out, char32_t r) {
  if (r >= 0xD800 && (r <= 0xDFFF || r > 0x10FFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool StringReader::Next(char32_t* r) {
  if (pos_ >= body_.size()) return false;
  const unsigned char c = static_cast<unsigned char>(body_[pos_]);
  if (c == '\\') {
    *r = ReadEscape();
  } else if (c < 0x80) {
    *r = c;
    ++pos_;
  } else {
    const Rune rune = DecodeRune(body_.substr(pos_));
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
  return kReplacement;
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
      const Rune rune = c < 0x80 ? Rune{c, 1} : DecodeRune(body.substr(i));
      const bool invalid = rune.value == kReplacement && rune.size == 1;
      if (!invalid) {
        i += rune.size;
        continue;
      }
    }
    out.append(body, start, i - start);
    StringReader reader(body.substr(i));
    char32_t r = 0;
    reader.Next(&r);
    AppendRune(out, r);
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
    AppendRune(out, c);
    return out.append("'");
  }
  out.append(1, kHex[c >> 4]).append(1, kHex[c & 0xf]);
  return out.append("'");
}

}  // namespace json::internal
