/*
 * Decides whether a log text can stand bare and, if not, writes it between double quotes with
 * escapes. A table built at compile time classifies the bytes, so ASCII costs a lookup each and
 * only bytes from 0x80 up are decoded as UTF-8. AppendMaybeQuoted scans with NeedsQuoting, then
 * copies the text whole or has AppendQuoted scan it again. The scans differ on purpose: a
 * backslash or DEL passes the first but is escaped by the second.
 */
#include "internal/logging/quote.h"

#include <stddef.h>
#include <stdint.h>

#include "internal/base/utf8.h"
#include "internal/text/printable.h"

namespace logging {
namespace {

using text::AppendHexEscape;
using text::IsPrintable;

// What one byte means to NeedsQuoting: most text is ASCII, so one load decides.
enum ByteClass : uint8_t { kBare, kQuote, kMultibyte };

constexpr ByteClass ClassOf(unsigned b) {
  if (b >= 0x80) return kMultibyte;
  if (b <= ' ' || b == '=' || b == '"') return kQuote;
  return kBare;
}

// A blank and '=' force quotes in ClassOf, yet need no escape once inside them.
constexpr bool IsBareInQuotes(unsigned b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

struct ByteClasses {
  ByteClass of[256];
  bool bare_in_quotes[256];
  constexpr ByteClasses() : of(), bare_in_quotes() {
    for (unsigned b = 0; b < 256; ++b) {
      of[b] = ClassOf(b);
      bare_in_quotes[b] = IsBareInQuotes(b);
    }
  }
};
constexpr ByteClasses kClasses;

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
  // Reached by DEL and the controls without a short name: 0x1b becomes \x1b.
  AppendHexEscape(out, 'x', b, 2);
}

}  // namespace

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
        const base::utf8::Rune r = base::utf8::Decode(text.substr(i));
        // Non-ASCII spaces need no test of their own: none is printable.
        if (!r.valid || r.value == base::utf8::kReplacement || !IsPrintable(r.value)) return true;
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
    if (kClasses.bare_in_quotes[b]) {
      // Copies a whole run at once: "ab\ncd" takes two appends with one escape between.
      size_t end = i + 1;
      const auto* bare = kClasses.bare_in_quotes;
      while (end < text.size() && bare[static_cast<unsigned char>(text[end])]) ++end;
      out.append(text.data() + i, end - i);
      i = end;
    } else if (b < 0x80) {
      AppendEscapedAscii(out, b);
      ++i;
    } else {
      const base::utf8::Rune r = base::utf8::Decode(text.substr(i));
      if (!r.valid) {
        // Writes one byte only, so the step below relies on r.size being 1 for an invalid
        // sequence; a larger one would lose bytes.
        AppendHexEscape(out, 'x', b, 2);
      } else if (IsPrintable(r.value)) {
        out.append(text, i, r.size);
      } else if (r.value < 0x10000) {
        AppendHexEscape(out, 'u', r.value, 4);
      } else {
        AppendHexEscape(out, 'U', r.value, 8);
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
