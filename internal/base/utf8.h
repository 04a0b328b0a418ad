// UTF-8 decoding and encoding shared by the JSON codec and the logger.
//
// Invalid input never fails: an overlong form, a surrogate, a code point past
// U+10FFFF or a cut-off sequence decodes as U+FFFD of size 1, so that every
// offending byte counts on its own. Stateless; safe from any thread.
#ifndef ZARNU_BASE_UTF8_H_
#define ZARNU_BASE_UTF8_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace base::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;
  size_t size;
  bool valid;  // false: the first byte is invalid on its own, value is U+FFFD
};

// The character at the front of text, which must not be empty.
Rune Decode(std::string_view text);

// Appends r as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void Append(std::string& out, char32_t r);

}  // namespace base::utf8

#endif  // ZARNU_BASE_UTF8_H_
