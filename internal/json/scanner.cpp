// The validating scanner: one state per position in the JSON grammar, fed a
// byte at a time. Open objects and arrays are kept as one bit per level in a
// fixed array, so no input can make it allocate or recurse.
#include <stdint.h>

#include <array>

#include "internal/json/syntax.h"

namespace json::internal {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// kEndValue stands after a key as well as after a value; in_key_ tells the two apart. Strings and
// literals enter it on their own last byte, while a number stays in a number state until the next
// byte shows that it is over.
enum class State : uint8_t {
  // Between tokens; the "OrEmpty" forms come right after '[' and '{'.
  kBeginValue, kBeginValueOrEmpty, kBeginKey, kBeginKeyOrEmpty, kEndValue, kEndTop,
  // Inside a token.
  kString, kEscape, kHex, kLiteral,
  // A number may stop in kInt, kZero, kFraction or kExpDigits; the other four need another byte.
  // That is why Finish takes "1.5" as complete but "1." and "1e+" as cut off.
  kNeg, kInt, kZero, kDot, kFraction, kExp, kExpSign, kExpDigits,
};

// Bytes go in by order of position, and feeding stops at the first false. depth_ stays within 0
// and kMaxDepth, and the bits of is_object_ below depth_ describe the open levels, outermost
// first.
class Scanner {
 public:
  // False at the first syntax error; error() then tells which.
  bool Step(unsigned char c);
  // Inside a string, the index of the next byte at or after i that needs a
  // Step (a quote, backslash or control byte); elsewhere i itself.
  size_t SkipPlain(std::string_view input, size_t i) const;
  base::Error Finish() const;
  const base::Error& error() const { return error_; }

 private:
  bool BeginValue(unsigned char c);
  bool BeginKey(unsigned char c);
  bool EndValue(unsigned char c);
  bool InString(unsigned char c);
  bool InNumber(unsigned char c);
  bool InLiteral(unsigned char c);
  bool BeginLiteral(const char* word);
  bool Push(bool object);
  void Pop();
  bool TopIsObject() const;
  bool Fail(unsigned char c, std::string_view context);

  State state_ = State::kBeginValue;
  int depth_ = 0;
  // Whether the innermost object is reading a key rather than a value. An
  // enclosing object is always in its value, so one flag is enough.
  bool in_key_ = false;
  int hex_left_ = 0;
  const char* literal_ = nullptr;       // the word being read, e.g. "true"
  const char* literal_next_ = nullptr;  // its next expected letter
  // Written on every Push before it is read, so it needs no clearing.
  std::array<uint64_t, (kMaxDepth + 63) / 64> is_object_;
  base::Error error_;
};

bool Scanner::Step(unsigned char c) {
  switch (state_) {
    case State::kBeginValue:
      return BeginValue(c);
    case State::kBeginValueOrEmpty:
      // A ']' in place of a value is accepted only right after '[', so "[ ]" passes while "[1,]"
      // fails in BeginValue.
      return c == ']' ? EndValue(c) : BeginValue(c);
    case State::kBeginKey:
      return BeginKey(c);
    case State::kBeginKeyOrEmpty:
      if (c != '}') return BeginKey(c);
      // Push set the flag for a first key that never came. Left set, it would make EndValue demand
      // ':' where the '}' stands.
      in_key_ = false;
      return EndValue(c);
    case State::kEndValue:
      return EndValue(c);
    case State::kEndTop:
      return IsSpace(c) || Fail(c, "after top-level value");
    case State::kString:
    case State::kEscape:
    case State::kHex:
      return InString(c);
    case State::kLiteral:
      return InLiteral(c);
    default:
      return InNumber(c);
  }
}

size_t Scanner::SkipPlain(std::string_view input, size_t i) const {
  // In kString a plain byte leaves the state unchanged, so passing over it equals a Step. In
  // kEscape and kHex the very next byte matters, so nothing is skipped.
  if (state_ != State::kString) return i;
  while (i < input.size()) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i;
  }
  return i;
}

base::Error Scanner::Finish() const {
  if (!error_.ok()) return error_;
  // Depth 0 alone does not mean complete: blank input is still in kBeginValue, and an unclosed
  // top-level string in kString.
  if (depth_ == 0) {
    switch (state_) {
      case State::kEndValue:
      case State::kEndTop:
      case State::kInt:
      case State::kZero:
      case State::kFraction:
      case State::kExpDigits:
        return base::Error();
      default:
        break;
    }
  }
  return base::Error::New("unexpected end of JSON input");
}

bool Scanner::BeginValue(unsigned char c) {
  if (IsSpace(c)) return true;
  switch (c) {
    case '{':
      state_ = State::kBeginKeyOrEmpty;
      return Push(true);
    case '[':
      state_ = State::kBeginValueOrEmpty;
      return Push(false);
    case '"':
      state_ = State::kString;
      return true;
    case '-':
      state_ = State::kNeg;
      return true;
    case '0':
      state_ = State::kZero;
      return true;
    case 't':
      return BeginLiteral("true");
    case 'f':
      return BeginLiteral("false");
    case 'n':
      return BeginLiteral("null");
  }
  if (c >= '1' && c <= '9') {
    state_ = State::kInt;
    return true;
  }
  return Fail(c, "looking for beginning of value");
}

bool Scanner::BeginKey(unsigned char c) {
  if (IsSpace(c)) return true;
  if (c != '"') return Fail(c, "looking for beginning of object key string");
  state_ = State::kString;
  return true;
}

bool Scanner::EndValue(unsigned char c) {
  if (depth_ == 0) {
    // The byte after a top-level value is judged by kEndTop. Step does not come back here from
    // that state, so the call nests just once.
    state_ = State::kEndTop;
    return Step(c);
  }
  // Set before the white space test because a number arrives here still in its number state. In
  // "[1 2]" the space must end the 1, so that the 2 fails "after array element" instead of
  // extending it.
  state_ = State::kEndValue;
  if (IsSpace(c)) return true;
  if (!TopIsObject()) {
    if (c == ',') state_ = State::kBeginValue;
    else if (c == ']') Pop();
    else return Fail(c, "after array element");
    return true;
  }
  if (in_key_) {
    if (c != ':') return Fail(c, "after object key");
    in_key_ = false;
    state_ = State::kBeginValue;
    return true;
  }
  if (c == ',') {
    in_key_ = true;
    // Not the "OrEmpty" form: a comma promises another key, so {"a":1,} fails at the '}'.
    state_ = State::kBeginKey;
  } else if (c == '}') {
    Pop();
  } else {
    return Fail(c, "after object key:value pair");
  }
  return true;
}

bool Scanner::InString(unsigned char c) {
  if (state_ == State::kString) {
    if (c == '"') state_ = State::kEndValue;
    else if (c == '\\') state_ = State::kEscape;
    else if (c < 0x20) return Fail(c, "in string literal");
    return true;
  }
  if (state_ == State::kHex) {
    if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
    if (--hex_left_ == 0) state_ = State::kString;
    return true;
  }
  switch (c) {
    case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
      state_ = State::kString;
      return true;
    case 'u':
      state_ = State::kHex;
      hex_left_ = 4;
      return true;
  }
  return Fail(c, "in string escape code");
}

bool Scanner::InNumber(unsigned char c) {
  const bool digit = IsDigit(c);
  switch (state_) {
    case State::kNeg:
      if (!digit) return Fail(c, "in numeric literal");
      state_ = c == '0' ? State::kZero : State::kInt;
      return true;
    case State::kInt:
      if (digit) return true;
      [[fallthrough]];
    // A leading zero takes no further digits. In "01" the 1 goes on to EndValue and fails "after
    // top-level value"; in "[01]" it fails "after array element".
    case State::kZero:
      if (c == '.') state_ = State::kDot;
      else if (c == 'e' || c == 'E') state_ = State::kExp;
      else return EndValue(c);
      return true;
    case State::kDot:
      if (!digit) return Fail(c, "after decimal point in numeric literal");
      state_ = State::kFraction;
      return true;
    case State::kFraction:
      if (digit) return true;
      if (c != 'e' && c != 'E') return EndValue(c);
      state_ = State::kExp;
      return true;
    case State::kExp:
      if (c == '+' || c == '-') {
        state_ = State::kExpSign;
        return true;
      }
      [[fallthrough]];
    case State::kExpSign:
      if (!digit) return Fail(c, "in exponent of numeric literal");
      state_ = State::kExpDigits;
      return true;
    default:  // kExpDigits
      return digit || EndValue(c);
  }
}

bool Scanner::BeginLiteral(const char* word) {
  state_ = State::kLiteral;
  literal_ = word;
  // BeginValue has already matched the first letter. Both pointers refer to string literals, which
  // outlive the scanner.
  literal_next_ = word + 1;
  return true;
}

bool Scanner::InLiteral(unsigned char c) {
  const char expected = *literal_next_;
  if (c != static_cast<unsigned char>(expected)) {
    std::string context = "in literal ";
    context.append(literal_).append(" (expecting '").append(1, expected).append("')");
    return Fail(c, context);
  }
  // The literal ends on its last letter, so the x of "truex" is reported as following the value,
  // not as part of the word.
  if (*++literal_next_ == '\0') state_ = State::kEndValue;
  return true;
}

bool Scanner::Push(bool object) {
  // Checked before the bit is written: the deepest level has index 9999, which is bit 15 of word
  // 156, the last word of the array.
  if (depth_ == kMaxDepth) {
    error_ = base::Error::New("exceeded max depth");
    return false;
  }
  const uint64_t bit = uint64_t{1} << (depth_ % 64);
  // Both branches write the bit, as a closed sibling may have left the other kind there: in
  // "[{},[]]" the object and the inner array share level 1.
  if (object) is_object_[depth_ / 64] |= bit;
  else is_object_[depth_ / 64] &= ~bit;
  ++depth_;
  in_key_ = object;
  return true;
}

void Scanner::Pop() {
  --depth_;
  in_key_ = false;
}

// Needs depth_ above 0, or the level would be -1; EndValue deals with depth 0 first.
bool Scanner::TopIsObject() const {
  const int level = depth_ - 1;
  return (is_object_[level / 64] >> (level % 64)) & 1;
}

bool Scanner::Fail(unsigned char c, std::string_view context) {
  std::string text = "invalid character ";
  text.append(QuoteByte(c)).append(" ").append(context);
  error_ = base::Error::New(std::move(text));
  return false;
}

}  // namespace

base::Error Validate(std::string_view input) {
  Scanner scanner;
  // Each skip comes after a Step because that byte decides whether the scanner is now inside a
  // string. With an unclosed string the skip runs to the end of input, and Finish reports the cut.
  for (size_t i = scanner.SkipPlain(input, 0); i < input.size(); i = scanner.SkipPlain(input, i + 1)) {
    if (!scanner.Step(static_cast<unsigned char>(input[i]))) return scanner.error();
  }
  return scanner.Finish();
}

}  // namespace json::internal
