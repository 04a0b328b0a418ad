/*
 * Checks the two functions that turn bytes into text: AppendUnquoted for the contents of string
 * literals, and QuoteByte for bytes shown in errors. The decoding cases share one parameterised
 * test and are grouped by escapes, surrogates and raw UTF-8. Invalid input has an expected output
 * like any other, since decoding replaces it and reports no error.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/json/syntax.h"

namespace json::internal {
namespace {

struct UnquoteCase {
  std::string body;  // the bytes between the quotes
  std::string text;  // what they decode to
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const UnquoteCase&, std::ostream* os) { *os << "case"; }

// A std::string rather than a char array, so that the cases can join copies with +.
const std::string kFFFD = "\xEF\xBF\xBD";

class UnquoteTest : public testing::TestWithParam<UnquoteCase> {};

TEST_P(UnquoteTest, DecodesTheContents) {
  // Starting from a non-empty string shows that the function appends and keeps what was there.
  std::string out = "prefix:";
  AppendUnquoted(out, GetParam().body);
  EXPECT_EQ(out, "prefix:" + GetParam().text) << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, UnquoteTest,
    testing::Values(UnquoteCase{"", ""},
                    UnquoteCase{"AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF"},
                    UnquoteCase{R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
                    UnquoteCase{R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
                    UnquoteCase{R"(\u0000)", std::string(1, '\0')},
                    UnquoteCase{"\x7f", "\x7f"}));

INSTANTIATE_TEST_SUITE_P(
    Surrogates, UnquoteTest,
    testing::Values(UnquoteCase{R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                    UnquoteCase{R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
                    UnquoteCase{R"(\uD800)", kFFFD},
                    UnquoteCase{R"(\uDC00)", kFFFD},
                    UnquoteCase{R"(\uD800abc)", kFFFD + "abc"},
                    UnquoteCase{R"(\uD800\n)", kFFFD + "\n"},
                    UnquoteCase{R"(\uD800\u0041)", kFFFD + "A"},
                    UnquoteCase{R"(\uD800\uD800\uDC00)", kFFFD + "\xF0\x90\x80\x80"},
                    UnquoteCase{R"(\uDd1e\uD834)", kFFFD + kFFFD}));

// Replacement goes byte by byte, not by sequence: E2 82 before an 'x' gives two U+FFFD, and the
// 'x' survives. A U+FFFD that is properly encoded in the input passes through as one character.
INSTANTIATE_TEST_SUITE_P(
    Utf8, UnquoteTest,
    testing::Values(UnquoteCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    UnquoteCase{kFFFD, kFFFD},
                    UnquoteCase{"\xff", kFFFD},
                    UnquoteCase{"\x80", kFFFD},
                    UnquoteCase{"\xC0\xAF", kFFFD + kFFFD},                   // overlong
                    UnquoteCase{"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},       // overlong
                    UnquoteCase{"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},       // surrogate
                    UnquoteCase{"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // > U+10FFFF
                    UnquoteCase{"\xE2\x82x", kFFFD + kFFFD + "x"},            // cut short
                    UnquoteCase{"a\xE2\x82", "a" + kFFFD + kFFFD},            // cut at the end
                    UnquoteCase{"\xFC\x83\xBF\xBF\xBF\xBF", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD}));

struct QuoteCase {
  unsigned char byte;
  std::string quoted;
};

TEST(QuoteByte, ShowsTheCharacterOfTheSameNumber) {
  const QuoteCase cases[] = {
      {'a', "'a'"},         {' ', "' '"},         {'\'', "'\\''"},      {'"', "'\"'"},
      {'\\', "'\\\\'"},     {0x00, "'\\x00'"},    {0x1f, "'\\x1f'"},    {0x7f, "'\\x7f'"},
      {'\a', "'\\a'"},      {'\b', "'\\b'"},      {'\f', "'\\f'"},      {'\n', "'\\n'"},
      {'\r', "'\\r'"},      {'\t', "'\\t'"},      {'\v', "'\\v'"},      {0x80, "'\\u0080'"},
      {0x9f, "'\\u009f'"},  {0xa0, "'\\u00a0'"},  {0xad, "'\\u00ad'"},  {0xa1, "'¡'"},
      {0xe9, "'é'"},        {0xef, "'ï'"},        {0xff, "'ÿ'"},
  };
  // The cast to int makes a failure print the byte's number instead of a raw character.
  for (const QuoteCase& c : cases) EXPECT_EQ(QuoteByte(c.byte), c.quoted) << int{c.byte};
}

}  // namespace
}  // namespace json::internal
