// The lexical layer of the JSON codec, private to internal/json: the
// validating scanner, and the readers of string literal contents and UTF-8
// shared by the decoder and the encoder.
//
// Everything here works on caller-owned views and keeps no state between
// calls; safe from any thread.
#ifndef ZARNU_JSON_SYNTAX_H_
#define ZARNU_JSON_SYNTAX_H_

#include <stddef.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/utf8.h"

namespace json::internal {

// Deepest nesting of objects and arrays that Validate accepts.
constexpr int kMaxDepth = 10000;

// Checks that input is exactly one JSON value with only space, tab, CR and
// LF around it. Returns ok or the syntax error ("unexpected end of JSON
// input", "invalid character 'x' looking for beginning of value", ...).
// Iterative: memory use does not grow with the input's depth.
base::Error Validate(std::string_view input);

// The byte as syntax errors show it: the character with the same number, in
// single quotes, escaped where it is not printable ('a', 'ÿ', '\x00', '\'').
std::string QuoteByte(unsigned char c);


// Reads the characters of a string literal's contents (the bytes between
// the quotes of input that Validate accepted): escapes resolved, surrogate
// pairs joined, lone surrogates and invalid UTF-8 bytes as U+FFFD.
class StringReader {
 public:
  explicit StringReader(std::string_view body) : body_(body) {}

  // False once the contents are used up.
  bool Next(char32_t* r);
  // How many bytes of the contents have been read.
  size_t consumed() const { return pos_; }

 private:
  char32_t ReadEscape();
  char32_t ReadHex4();

  std::string_view body_;
  size_t pos_ = 0;
};

// Appends the decoded contents of a string literal to out.
void AppendUnquoted(std::string& out, std::string_view body);

}  // namespace json::internal

#endif  // ZARNU_JSON_SYNTAX_H_
