// The decoder: Validate first, then one pass over the accepted input that
// fills the fields. The pass trusts the input's syntax and checks only types.
#include <stdint.h>

#include <string>

#include "internal/json/json.h"
#include "internal/json/syntax.h"

namespace json {
namespace {

// Moves over input that Validate accepted; every step skips white space first.
class Walker {
 public:
  explicit Walker(std::string_view input) : input_(input) {}

  char Peek() {
    SkipSpace();
    return input_[pos_];
  }
  void SkipByte() {
    SkipSpace();
    ++pos_;
  }
  // At a string: its contents, without the quotes.
  std::string_view TakeString();
  // At a number or literal: its text.
  std::string_view TakeScalar();
  // Any value, nested ones included, without recursion.
  void SkipValue();

 private:
  void SkipSpace() {
    while (pos_ < input_.size() && IsSpace(input_[pos_])) ++pos_;
  }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string_view input_;
  size_t pos_ = 0;
};

std::string_view Walker::TakeString() {
  SkipSpace();
  const char* const data = input_.data();
  const size_t start = ++pos_;
  size_t end = start;
  for (char c = data[end]; c != '"'; c = data[end]) end += c == '\\' ? 2 : 1;
  pos_ = end + 1;
  return input_.substr(start, end - start);
}

std::string_view Walker::TakeScalar() {
  SkipSpace();
  const size_t start = pos_;
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    if (IsSpace(c) || c == ',' || c == '}' || c == ']') break;
    ++pos_;
  }
  return input_.substr(start, pos_ - start);
}

void Walker::SkipValue() {
  int depth = 0;
  do {
    const char c = Peek();
    if (c == '"') {
      TakeString();
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (c == ',' || c == ':') {
      ++pos_;
    } else {
      TakeScalar();
    }
  } while (depth > 0);
}

// The JSON type named in type errors, from a value's first byte.
const char* TypeName(char first) {
  switch (first) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't': case 'f': return "bool";
    default: return "number";
  }
}

// Folds the characters that can stand for an ASCII letter: a letter's two
// cases, long s for s and the Kelvin sign for k.
char32_t Fold(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 'a' + 'A';
  if (r == 0x17F) return 'S';
  if (r == 0x212A) return 'K';
  return r;
}

bool KeyMatches(std::string_view body, std::string_view key, bool fold) {
  internal::StringReader reader(body);
  char32_t r = 0;
  for (char k : key) {
    if (!reader.Next(&r)) return false;
    const char32_t want = static_cast<unsigned char>(k);
    if (fold ? Fold(r) != Fold(want) : r != want) return false;
  }
  return !reader.Next(&r);
}

const Field* FindField(std::initializer_list<Field> fields, std::string_view body) {
  for (const Field& field : fields) {
    if (KeyMatches(body, field.key, false)) return &field;
  }
  for (const Field& field : fields) {
    if (KeyMatches(body, field.key, true)) return &field;
  }
  return nullptr;
}

// Whole decimal numbers in the int64 range only; leaves *out alone otherwise.
bool ParseInt64(std::string_view text, int64_t* out) {
  const bool negative = text[0] == '-';
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

base::Error FieldTypeError(std::string_view what, std::string_view record, const Field& field) {
  std::string text = "json: cannot unmarshal ";
  text.append(what).append(" into field ").append(record).append(".").append(field.key);
  text.append(field.int_target != nullptr ? " of type int64" : " of type string");
  return base::Error::New(std::move(text));
}

// Reads one member's value into field. Null leaves the field as it is.
base::Error Fill(Walker& walker, const Field& field, std::string_view record) {
  const char first = walker.Peek();
  if (first == 'n') {
    walker.TakeScalar();
    return base::Error();
  }
  if (first == '"' && field.text_target != nullptr) {
    const std::string_view body = walker.TakeString();
    field.text_target->clear();
    internal::AppendUnquoted(*field.text_target, body);
    if (field.seen != nullptr) *field.seen = true;
    return base::Error();
  }
  const bool is_number = first == '-' || (first >= '0' && first <= '9');
  if (is_number && field.int_target != nullptr) {
    const std::string_view number = walker.TakeScalar();
    if (ParseInt64(number, field.int_target)) {
      if (field.seen != nullptr) *field.seen = true;
      return base::Error();
    }
    return FieldTypeError(std::string("number ").append(number), record, field);
  }
  walker.SkipValue();
  return FieldTypeError(TypeName(first), record, field);
}

}  // namespace

base::Error Decode(std::string_view input, std::string_view record,
                   std::initializer_list<Field> fields) {
  if (base::Error error = internal::Validate(input); !error.ok()) return error;
  Walker walker(input);
  const char first = walker.Peek();
  if (first == 'n') return base::Error();
  if (first != '{') {
    std::string text = "json: cannot unmarshal ";
    text.append(TypeName(first)).append(" into value of type ").append(record);
    return base::Error::New(std::move(text));
  }
  walker.SkipByte();
  base::Error first_error;
  if (walker.Peek() == '}') return first_error;
  for (;;) {
    const std::string_view key = walker.TakeString();
    walker.SkipByte();  // ':'
    const Field* field = FindField(fields, key);
    if (field == nullptr) {
      walker.SkipValue();
    } else {
      base::Error error = Fill(walker, *field, record);
      if (first_error.ok()) first_error = error;
    }
    if (walker.Peek() == '}') return first_error;
    walker.SkipByte();  // ','
  }
}

}  // namespace json
