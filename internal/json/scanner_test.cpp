/*
 * Runs Validate over a table of short inputs and over generated deep nesting, comparing the exact
 * error text. An accepted input is one whose error text is empty, so a single parameterised test
 * covers both outcomes. The depth tests build their input with Nested and probe the limit from
 * both sides, then check that the kind of each open level survives deep nesting.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/json/syntax.h"

namespace json::internal {
namespace {

// Both members are std::string so that an input can hold a NUL byte; such a case must give its
// length, as the one of 4 bytes below does.
struct SyntaxCase {
  std::string input;
  std::string error;  // empty: accepted
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const SyntaxCase&, std::ostream* os) { *os << "case"; }

class ValidateTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ValidateTest, GivesTheScannerError) {
  // The input is streamed on failure because PrintTo shows the same word for every case.
  EXPECT_EQ(Validate(GetParam().input).text(), GetParam().error) << GetParam().input;
}

// Shared by the cut-off cases, whose text is the same wherever the input stops.
const char kEnd[] = "unexpected end of JSON input";

// The expected text pins the state the scanner was in as well as the byte it refused. For "1.e3"
// the '.' leads to kDot, which wants a digit, so the 'e' is refused "after decimal point". For
// "nul l" the space meets the literal's last expected letter and is not taken as white space. The
// byte order mark case shows that 0xEF is named by its number, as 'ï', not decoded as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    testing::Values(
        SyntaxCase{R"({"a":[1,-0.5e+3,true,false,null,"x"],"b":{}})", ""},
        SyntaxCase{" \t\r\n[ ] \t\r\n", ""},
        SyntaxCase{"-0", ""},
        SyntaxCase{"1E9", ""},
        SyntaxCase{R"("\"\\\/\b\f\n\r\t\u12aF")", ""},
        SyntaxCase{"\"\x7f\xff\"", ""},  // UTF-8 is not the scanner's business
        // Empty, blank and cut-off input, wherever it is cut.
        SyntaxCase{"", kEnd},
        SyntaxCase{" \t\r\n", kEnd},
        SyntaxCase{"{", kEnd},
        SyntaxCase{R"({"Request")", kEnd},
        SyntaxCase{R"({"Request":)", kEnd},
        SyntaxCase{R"({"Request":1)", kEnd},
        SyntaxCase{R"({"Request":1,)", kEnd},
        SyntaxCase{"[1", kEnd},
        SyntaxCase{"\"abc", kEnd},
        SyntaxCase{"\"\\", kEnd},
        SyntaxCase{"\"\\u12", kEnd},
        SyntaxCase{"tru", kEnd},
        SyntaxCase{"-", kEnd},
        SyntaxCase{"1.", kEnd},
        SyntaxCase{"1e+", kEnd},
        // One case per context.
        SyntaxCase{"hello", "invalid character 'h' looking for beginning of value"},
        SyntaxCase{"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
        SyntaxCase{"[1,]", "invalid character ']' looking for beginning of value"},
        SyntaxCase{"[}", "invalid character '}' looking for beginning of value"},
        SyntaxCase{"+1", "invalid character '+' looking for beginning of value"},
        SyntaxCase{".5", "invalid character '.' looking for beginning of value"},
        SyntaxCase{"{,}", "invalid character ',' looking for beginning of object key string"},
        SyntaxCase{R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        SyntaxCase{"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
        SyntaxCase{"{}x", "invalid character 'x' after top-level value"},
        SyntaxCase{"{}\f", "invalid character '\\f' after top-level value"},
        SyntaxCase{"{} {}", "invalid character '{' after top-level value"},
        SyntaxCase{"01", "invalid character '1' after top-level value"},
        SyntaxCase{"1 2", "invalid character '2' after top-level value"},
        SyntaxCase{R"({"a" 1})", "invalid character '1' after object key"},
        SyntaxCase{R"({"a"="b"})", "invalid character '=' after object key"},
        SyntaxCase{R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        SyntaxCase{R"({"a":1])", "invalid character ']' after object key:value pair"},
        SyntaxCase{"[1 2]", "invalid character '2' after array element"},
        SyntaxCase{"[1}", "invalid character '}' after array element"},
        SyntaxCase{std::string("\"a\0\"", 4), "invalid character '\\x00' in string literal"},
        SyntaxCase{"\"a\tb\"", "invalid character '\\t' in string literal"},
        SyntaxCase{R"("\x")", "invalid character 'x' in string escape code"},
        SyntaxCase{R"("\U0041")", "invalid character 'U' in string escape code"},
        SyntaxCase{R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
        SyntaxCase{"-a", "invalid character 'a' in numeric literal"},
        SyntaxCase{"1.e3", "invalid character 'e' after decimal point in numeric literal"},
        SyntaxCase{"1e+x", "invalid character 'x' in exponent of numeric literal"},
        SyntaxCase{"1Ee", "invalid character 'e' in exponent of numeric literal"},
        SyntaxCase{"trUe", "invalid character 'U' in literal true (expecting 'u')"},
        SyntaxCase{"fxlse", "invalid character 'x' in literal false (expecting 'a')"},
        SyntaxCase{"fals0", "invalid character '0' in literal false (expecting 'e')"},
        SyntaxCase{"nil", "invalid character 'i' in literal null (expecting 'u')"},
        SyntaxCase{"nul l", "invalid character ' ' in literal null (expecting 'l')"}));

// Wraps the number 1 in depth copies of open and close: Nested(2, "[", "]") gives "[[1]]". A level
// here is one copy, so an open text with two brackets nests twice as deep as depth says.
std::string Nested(int depth, std::string_view open, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + 1);
  for (int i = 0; i < depth; ++i) text.append(open);
  text.append("1");
  for (int i = 0; i < depth; ++i) text.append(close);
  return text;
}

// Objects and arrays count alike towards the limit. One level more fails on the opening bracket
// itself, before the 1 or any closing bracket is read.
TEST(ValidateDepth, AcceptsTheLimitAndRejectsOneMore) {
  EXPECT_TRUE(Validate(Nested(kMaxDepth, "[", "]")).ok());
  EXPECT_TRUE(Validate(Nested(kMaxDepth, "{\"a\":", "}")).ok());
  EXPECT_EQ(Validate(Nested(kMaxDepth + 1, "[", "]")).text(), "exceeded max depth");
  EXPECT_EQ(Validate(Nested(kMaxDepth + 1, "{\"a\":", "}")).text(), "exceeded max depth");
}

// Each copy opens an array and an object, so half of kMaxDepth copies reach exactly the limit,
// with the two kinds alternating across all the words of the bit array.
TEST(ValidateDepth, KeepsObjectsAndArraysApartAtEveryLevel) {
  // Mixed nesting: each closing bracket must match its own level's kind.
  std::string text = Nested(kMaxDepth / 2, "[{\"k\":", "}]");
  EXPECT_TRUE(Validate(text).ok());
  // The text ends in "}]", so this byte closes the outermost object, at level index 1. By then
  // 9998 inner levels have been popped, and the error shows that the bit written near the start
  // still says object.
  text[text.size() - 2] = ']';
  EXPECT_EQ(Validate(text).text(), "invalid character ']' after object key:value pair");
}

}  // namespace
}  // namespace json::internal
