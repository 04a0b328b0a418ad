/*
 * Checks the quoting rule from a table that pairs each text with the exact form expected in a log
 * line. The parameterized test derives from each pair whether quotes are due, then holds
 * AppendMaybeQuoted, NeedsQuoting and AppendQuoted to that one answer. A separate test covers
 * forced quoting of a text that could stand bare, which the table cannot express.
 */
#include "internal/logging/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace logging {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  const char* name;
  // A view, not a C string, so that a case can hold a NUL byte; such a literal needs the sv
  // suffix, or its length would end at the NUL.
  std::string_view text;
  std::string_view written;  // as AppendMaybeQuoted writes it
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const QuoteCase&, std::ostream* os) { *os << "case"; }

// In the raw strings on the right an escape is literal text: "\x1b" on the left is one byte,
// R"(\x1b)" four characters. Equal second and third columns mean the text stays bare.
const QuoteCase kQuoteCases[] = {
    {"plain", "plain", "plain"},
    {"empty", "", R"("")"},
    {"blank", "a b", R"("a b")"},
    {"equals", "a=b", R"("a=b")"},
    {"quote", R"(say "hi")", R"("say \"hi\"")"},
    {"nul", "a\0b"sv, R"("a\x00b")"},
    {"escape byte", "\x1b[0m", R"("\x1b[0m")"},
    {"unit separator", "\x1f", R"("\x1f")"},
    {"newline", "a\nb", R"("a\nb")"},
    {"named controls", "\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
    {"backslash alone", R"(C:\dir)", R"(C:\dir)"},
    {"backslash quoted", R"(C:\my dir)", R"("C:\\my dir")"},
    {"del alone", "a\x7f", "a\x7f"},
    {"del quoted", "\x7f x", R"("\x7f x")"},
    {"ip and port", "127.0.0.1:41234", "127.0.0.1:41234"},
    {"printable latin", "caf\u00e9", "caf\u00e9"},
    {"printable cjk", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"},
    {"printable astral", "\U0001f600", "\U0001f600"},
    {"combining mark", "e\u0301", "e\u0301"},
    {"printable kept in quotes", "caf\u00e9 ok", "\"caf\u00e9 ok\""},
    {"no-break space", "a\u00a0b", R"("a\u00a0b")"},
    {"ideographic space", "a\u3000b", R"("a\u3000b")"},
    {"line separator", "a\u2028b", R"("a\u2028b")"},
    {"zero width space", "a\u200bb", R"("a\u200bb")"},
    {"next line control", "a\u0085", R"("a\u0085")"},
    {"private use", "\ue000", R"("\ue000")"},
    {"astral format char", "\U000e0001", R"("\U000e0001")"},
    {"noncharacter", "\U0010ffff", R"("\U0010ffff")"},
    {"unassigned", "\u0378", R"("\u0378")"},
    {"replacement char valid", "a\ufffd", "\"a\ufffd\""},
    {"invalid byte", "a\xff", R"("a\xff")"},
    {"lone continuation", "\x80", R"("\x80")"},
    {"truncated at end", "a\xc3", R"("a\xc3")"},
    {"truncated before ascii", "\xe2\x82x", R"("\xe2\x82x")"},
    {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
    {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
    {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
    {"beyond u+10ffff", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
    {"valid after invalid", "\xff\u00e9", "\"\\xff\u00e9\""},
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesTextBareOrQuoted) {
  const QuoteCase& c = GetParam();
  // Starts non-empty to show that the function appends and keeps what was there.
  std::string out = "k=";
  AppendMaybeQuoted(out, c.text);
  EXPECT_EQ(out, "k=" + std::string(c.written));
  // Sound because quoting adds at least the two quote characters, so a quoted form never equals
  // its text.
  const bool quoted = c.written != c.text;
  EXPECT_EQ(NeedsQuoting(c.text), quoted);
  if (quoted) {
    std::string alone;
    AppendQuoted(alone, c.text);
    EXPECT_EQ(alone, c.written);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTest, testing::ValuesIn(kQuoteCases),
                         [](const testing::TestParamInfo<QuoteCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores: "beyond
                             // u+10ffff" becomes "beyond_u_10ffff". Names must stay distinct after
                             // this.
                             if (c == ' ' || c == '-' || c == '+') c = '_';
                           }
                           return name;
                         });

TEST(AppendQuotedTest, QuotesTextThatNeedsNoQuoting) {
  std::string out;
  AppendQuoted(out, "bare\\text\x7f");
  EXPECT_EQ(out, R"("bare\\text\x7f")");
}

}  // namespace
}  // namespace logging
