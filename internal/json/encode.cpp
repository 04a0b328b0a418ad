// The encoder. Strings are copied in runs between the characters that need
// an escape, straight into the caller's buffer.
#include <charconv>

#include "internal/json/json.h"
#include "internal/json/syntax.h"

namespace json {
namespace {

const char kHex[] = "0123456789abcdef";

// ASCII that goes out as it is. <, > and & are escaped so that an answer is
// safe to embed in HTML; DEL is not a control character to JSON.
bool IsPlain(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendEscape(std::string& out, unsigned char c) {
  out.push_back('\\');
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '\b': out.push_back('b'); return;
    case '\f': out.push_back('f'); return;
    case '\n': out.push_back('n'); return;
    case '\r': out.push_back('r'); return;
    case '\t': out.push_back('t'); return;
  }
  const char code[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(code, sizeof(code));
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!IsPlain(c)) {
        out.append(text, start, i - start);
        AppendEscape(out, c);
        start = i + 1;
      }
      ++i;
      continue;
    }
    const base::utf8::Rune rune = base::utf8::Decode(text.substr(i));
    const bool invalid = !rune.valid;
    // U+2028 and U+2029 end lines in JavaScript, so they never go out raw.
    if (invalid || rune.value == 0x2028 || rune.value == 0x2029) {
      out.append(text, start, i - start);
      out.append(invalid ? "\\ufffd" : rune.value == 0x2028 ? "\\u2028" : "\\u2029");
      start = i + rune.size;
    }
    i += rune.size;
  }
  out.append(text, start, text.size() - start);
  out.push_back('"');
}

void Encode(std::string& out, std::initializer_list<Member> members) {
  out.push_back('{');
  bool first = true;
  for (const Member& member : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, member.key);
    out.push_back(':');
    if (member.is_int) {
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof(digits), member.number);
      out.append(digits, result.ptr);
    } else {
      AppendString(out, member.text);
    }
  }
  out.push_back('}');
}

}  // namespace json
