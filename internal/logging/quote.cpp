#include "internal/logging/quote.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <iterator>

#include "internal/logging/unicode_table.h"

namespace logging {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsSortedAndDisjoint(const unicode::Range* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(IsSortedAndDisjoint(unicode::kPrintable, std::size(unicode::kPrintable)),
              "the binary search in IsPrintable needs sorted, disjoint ranges");

// What one byte means to NeedsQuoting: most text is ASCII, so one load decides.
enum ByteClass : uint8_t { kBare, kQuote, kMultibyte };

constexpr ByteClass ClassOf(unsigned b) {
  if (b >= 0x80) return kMultibyte;
  if (b <= ' ' || b == '=' || b == '"') return kQuote;
  return kBare;
}

struct ByteClasses {
  ByteClass of[256];
  constexpr ByteClasses() : of() {
    for (unsigned b = 0; b < 256; ++b) of[b] = ClassOf(b);
  }
};
constexpr ByteClasses kClasses;

struct Rune {
  char32_t code;
  size_t size;
  bool valid;  // false: text[i] is a lone invalid byte, size 1
};

// Decodes the UTF-8 sequence at text[i], which is not ASCII. Overlong forms,
// surrogates and code points past U+10FFFF are invalid; so is a truncated
// sequence, whose bytes each count as invalid on their own.
Rune DecodeRune(std::string_view text, size_t i) {
  const Rune invalid = {kReplacement, 1, false};
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t size;
  char32_t code;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    code = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    code = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() - i < size) return invalid;
  for (size_t k = 1; k < size; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < low || b > high) return invalid;
    code = code << 6 | (b & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code, size, true};
}

void AppendHex(std::string& out, char kind, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

bool IsBareInQuotes(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

void AppendEscapedAscii(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  AppendHex(out, 'x', b, 2);
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const auto* end = std::end(unicode::kPrintable);
  const auto* after = std::upper_bound(std::begin(unicode::kPrintable), end, c,
                                       [](char32_t x, const unicode::Range& r) { return x < r.first; });
  return after != std::begin(unicode::kPrintable) && c <= (after - 1)->last;
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  size_t i = 0;
  while (i < text.size()) {
    switch (kClasses.of[static_cast<unsigned char>(text[i])]) {
      case kBare:
        ++i;
        break;
      case kQuote:
        return true;
      case kMultibyte: {
        const Rune r = DecodeRune(text, i);
        // Non-ASCII spaces need no test of their own: none is printable.
        if (!r.valid || r.code == kReplacement || !IsPrintable(r.code)) return true;
        i += r.size;
        break;
      }
    }
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (IsBareInQuotes(b)) {
      size_t end = i + 1;
      while (end < text.size() && IsBareInQuotes(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text, i, end - i);
      i = end;
    } else if (b < 0x80) {
      AppendEscapedAscii(out, b);
      ++i;
    } else {
      const Rune r = DecodeRune(text, i);
      if (!r.valid) {
        AppendHex(out, 'x', b, 2);
      } else if (IsPrintable(r.code)) {
        out.append(text, i, r.size);
      } else if (r.code < 0x10000) {
        AppendHex(out, 'u', r.code, 4);
      } else {
        AppendHex(out, 'U', r.code, 8);
      }
      i += r.size;
    }
  }
  out += '"';
}

void AppendMaybeQuoted(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    AppendQuoted(out, text);
  } else {
    out.append(text);
  }
}

}  // namespace logging
