/*
 * Checks both directions of the codec against literal byte strings, with one decoding row for each
 * way a sequence can be malformed.
 */
#include "internal/base/utf8.h"

#include <gtest/gtest.h>

namespace base::utf8 {
namespace {

// A real U+FFFD and a replaced byte give the same value, so size and validity are compared too: 3
// and true against 1 and false.
TEST(Utf8Test, DecodesValidSequencesAndEachInvalidByteAlone) {
  struct Case {
    std::string_view text;
    char32_t value;
    size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xDF\xBF", U'\u07FF', 2, true},
      {"\xEF\xBF\xBD", kReplacement, 3, true},  // a real U+FFFD is valid
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF0\x9F\x98", kReplacement, 1, false},  // cut short
      {"\xC0\xAF", kReplacement, 1, false},      // overlong
      {"\xED\xA0\x80", kReplacement, 1, false},  // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1, false},  // past U+10FFFF
      {"\x80", kReplacement, 1, false},
      {"\xFF", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    Rune r = Decode(c.text);
    // PrintToString escapes the bytes, which keeps a failing malformed input readable.
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.text);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.text);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, AppendEncodesAndReplacesWhatUtf8CannotHold) {
  std::string out;
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) Append(out, r);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  // These are the first surrogate and the first value past the Unicode range.
  Append(out, 0xD800);
  Append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace base::utf8
