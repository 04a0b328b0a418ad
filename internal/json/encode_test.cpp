/*
 * Compares the exact bytes that AppendString and Encode append to a buffer, then feeds encoded
 * records to Decode to show that the text and number survive the trip. Any change in escaping,
 * member order or spacing fails here.
 */
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace json {
namespace {

using namespace std::string_literals;

// literal is the whole output, with its quotes.
struct StringCase {
  std::string text;
  std::string literal;
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const StringCase&, std::ostream* os) { *os << "case"; }

class AppendStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(AppendStringTest, EscapesWhatMustBeEscaped) {
  std::string out;
  AppendString(out, GetParam().text);
  EXPECT_EQ(out, GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendStringTest,
    testing::Values(StringCase{"", R"("")"},
                    StringCase{"host-1 /'x'", R"("host-1 /'x'")"},
                    StringCase{"\"\\", R"("\"\\")"},
                    StringCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    StringCase{"\0\x01\x0b\x1f"s, R"("\u0000\u0001\u000b\u001f")"},
                    StringCase{"<a>&", R"("\u003ca\u003e\u0026")"},
                    StringCase{"\x7f", "\"\x7f\""},
                    StringCase{"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
                    StringCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
                               "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
                    StringCase{"\xff", R"("\ufffd")"},
                    StringCase{"a\xC0\xAF" "b", R"("a\ufffd\ufffdb")"},
                    StringCase{"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                    StringCase{"x\xE2\x82", R"("x\ufffd\ufffd")"}));

TEST(Encode, WritesTheMembersInOrderWithoutWhiteSpace) {
  std::string out;
  Encode(out, {{"DeviceName", "desk<1>", 0, false},
               {"MacAddress", "AA:BB:CC:DD:EE:FF", 0, false},
               {"IpAddress", "192.168.1.20", 0, false},
               {"SubnetMask", "", 0, false}});
  EXPECT_EQ(out,
            R"({"DeviceName":"desk\u003c1\u003e","MacAddress":"AA:BB:CC:DD:EE:FF",)"
            R"("IpAddress":"192.168.1.20","SubnetMask":""})");
}

// The leading "x" must survive, as Encode appends and does not clear. INT64_MIN is the longest
// number, 20 characters with its sign. An empty list still gives {}.
TEST(Encode, WritesIntegersInDecimalAndAppends) {
  std::string out = "x";
  Encode(out, {{"MacAddress", "aa", 0, false}, {"Command", "", 3, true}});
  Encode(out, {{"a", "", INT64_MIN, true}, {"b", "", INT64_MAX, true}, {"c", "", 0, true}});
  Encode(out, {});
  EXPECT_EQ(out,
            R"(x{"MacAddress":"aa","Command":3})"
            R"({"a":-9223372036854775808,"b":9223372036854775807,"c":0}{})");
}

// The texts must be valid UTF-8: an invalid byte would come back as U+FFFD and not compare equal.
TEST(Encode, DecodesBackToTheSameRecord) {
  const std::string texts[] = {"", "plain", "\0\x01\x7f<>&\"\\/\b\f\n\r\t"s,
                               "\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xF0\x9F\x98\x80"};
  for (const std::string& text : texts) {
    std::string wire;
    Encode(wire, {{"MacAddress", text, 0, false}, {"Command", "", -7, true}});
    std::string mac;
    int64_t command = 0;
    ASSERT_TRUE(Decode(wire, "powerCommandRequest",
                       {{"MacAddress", nullptr, &mac}, {"Command", &command, nullptr}})
                    .ok())
        << wire;
    EXPECT_EQ(mac, text);
    EXPECT_EQ(command, -7);
  }
}

}  // namespace
}  // namespace json
