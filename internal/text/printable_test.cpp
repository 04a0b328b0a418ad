#include "internal/text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

struct PrintableCase {
  char32_t code;
  bool printable;
};

// Range ends of the table, the First/Last blocks of the data file, and
// characters of each non-printable kind.
const PrintableCase kPrintableCases[] = {
    {U' ', true},       {U'~', true},       {0x7f, false},      {0x1f, false},
    {0xa0, false},      {0xa1, true},       {0xad, false},      {0x0300, true},
    {0x0377, true},     {0x0378, false},    {0x1680, false},    {0x2028, false},
    {0x3400, true},     {0x4dbf, true},     {0xac00, true},     {0xd7a3, true},
    {0xd800, false},    {0xe000, false},    {0xfffd, true},     {0xfffe, false},
    {0x1f600, true},    {0x20000, true},    {0x2a6df, true},    {0x2a6e0, false},
    {0x31350, true},    {0x323af, true},    {0x323b0, false},   {0xe0001, false},
    {0xf0000, false},   {0x10ffff, false},  {0x110000, false},
};

TEST(IsPrintableTest, FollowsUnicodeCategories) {
  for (const PrintableCase& c : kPrintableCases) {
    EXPECT_EQ(IsPrintable(c.code), c.printable) << std::hex << "U+" << static_cast<uint32_t>(c.code);
  }
}

TEST(AppendHexEscapeTest, WritesTheLowDigitsInLowerCase) {
  std::string out = "a";
  AppendHexEscape(out, 'x', 0x1b, 2);
  AppendHexEscape(out, 'u', 0x202e, 4);
  AppendHexEscape(out, 'U', 0x10ffff, 8);
  AppendHexEscape(out, 'x', 0xabc, 2);
  EXPECT_EQ(out, R"(a\x1b\u202e\U0010ffff\xbc)");
}

}  // namespace
}  // namespace text
