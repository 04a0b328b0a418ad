/*
 * Runs Decode over literal inputs and checks both the error it returns and what it leaves in the
 * targets. The table cases start their targets at a sentinel, so a member that was skipped can be
 * told from one that was read. One table fills a record with a single integer, the other a record
 * with a string and an integer; the plain tests at the end cover key matching, the seen flag and
 * nesting depth. Error texts are compared in full, so rewording a message in the decoder or the
 * syntax check breaks cases here.
 */
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace json {
namespace {

// A value no case writes, to tell "left alone" from "set".
constexpr int64_t kUntouched = 42;

// One input for a record with the single integer field Request. A case may expect both an error
// and a changed request, because decoding goes on after a type error.
struct QueryCase {
  std::string input;
  std::string error;  // empty: valid
  int64_t request;    // Request afterwards
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const QueryCase&, std::ostream* os) { *os << "case"; }

class NetworkRequestTest : public testing::TestWithParam<QueryCase> {};

// Success has an empty error text, so one comparison serves valid and failing inputs alike.
TEST_P(NetworkRequestTest, Decodes) {
  int64_t request = kUntouched;
  base::Error error = Decode(GetParam().input, "networkRequest", {{"Request", &request, nullptr}});
  EXPECT_EQ(error.text(), GetParam().error) << GetParam().input;
  EXPECT_EQ(request, GetParam().request) << GetParam().input;
}

// The type error for Request. For a number that is not a whole int64, what is "number " and the
// literal as written; for other wrong types it is the JSON type name alone.
std::string IntError(std::string_view what) {
  return "json: cannot unmarshal " + std::string(what) +
         " into field networkRequest.Request of type int64";
}

INSTANTIATE_TEST_SUITE_P(
    Queries, NetworkRequestTest,
    testing::Values(QueryCase{R"({"Request":0})", "", 0},
                    QueryCase{R"({"request":7})", "", 7},
                    QueryCase{R"({"REQUEST":7})", "", 7},
                    QueryCase{R"({"re\u0051uest":7})", "", 7},
                    QueryCase{"{\"Reque\xC5\xBFt\":7}", "", 7},  // long s
                    QueryCase{R"({"Reque\u017ft":7})", "", 7},
                    QueryCase{R"({"Requests":7,"Reques":8,"Re quest":9})", "", kUntouched},
                    QueryCase{"{}", "", kUntouched},
                    QueryCase{"null", "", kUntouched},
                    QueryCase{" \r\n\tnull\t", "", kUntouched},
                    QueryCase{R"({"Request":null})", "", kUntouched},
                    QueryCase{"{\"Request\":3} \t\r\n", "", 3},
                    QueryCase{"\n{ \"Request\" :\t-3 }", "", -3}));

// The two int64 limits and their neighbours one step outside. At the last digit of
// 9223372036854775808 the value so far, 922337203685477580, exceeds (limit - 8) / 10 =
// 922337203685477579, so it is refused before it can overflow; with a final 7 the bound is
// 922337203685477580 and it passes. 1.0 and 1e2 are refused although they are whole, since parsing
// stops at the first character that is not a digit.
INSTANTIATE_TEST_SUITE_P(
    Integers, NetworkRequestTest,
    testing::Values(QueryCase{R"({"Request":1})", "", 1},
                    QueryCase{R"({"Request":-1})", "", -1},
                    QueryCase{R"({"Request":-0})", "", 0},
                    QueryCase{R"({"Request":9223372036854775807})", "", INT64_MAX},
                    QueryCase{R"({"Request":-9223372036854775808})", "", INT64_MIN},
                    QueryCase{R"({"Request":9223372036854775808})",
                              IntError("number 9223372036854775808"), kUntouched},
                    QueryCase{R"({"Request":-9223372036854775809})",
                              IntError("number -9223372036854775809"), kUntouched},
                    QueryCase{R"({"Request":1.0})", IntError("number 1.0"), kUntouched},
                    QueryCase{R"({"Request":0.5})", IntError("number 0.5"), kUntouched},
                    QueryCase{R"({"Request":1e2})", IntError("number 1e2"), kUntouched},
                    QueryCase{R"({"Request":-0.0E+0})", IntError("number -0.0E+0"), kUntouched},
                    QueryCase{R"({"Request":"0"})", IntError("string"), kUntouched},
                    QueryCase{R"({"Request":true})", IntError("bool"), kUntouched},
                    QueryCase{R"({"Request":{"a":1}})", IntError("object"), kUntouched},
                    QueryCase{R"({"Request":[0]})", IntError("array"), kUntouched}));

// The first four are well formed but have the wrong top-level type; the rest are syntax errors. A
// byte-order mark is not skipped: its first byte, 0xEF, is reported as 'ï'. In 01 the number ends
// after the zero, so the 1 is what the error names. Form feed and vertical tab are not white space
// to JSON.
INSTANTIATE_TEST_SUITE_P(
    NotAQuery, NetworkRequestTest,
    testing::Values(
        QueryCase{R"([{"Request":1}])", "json: cannot unmarshal array into value of type networkRequest",
                  kUntouched},
        QueryCase{R"("Request")", "json: cannot unmarshal string into value of type networkRequest",
                  kUntouched},
        QueryCase{"0", "json: cannot unmarshal number into value of type networkRequest", kUntouched},
        QueryCase{"false", "json: cannot unmarshal bool into value of type networkRequest",
                  kUntouched},
        QueryCase{"Request 0", "invalid character 'R' looking for beginning of value", kUntouched},
        QueryCase{"", "unexpected end of JSON input", kUntouched},
        QueryCase{R"({"Request":1)", "unexpected end of JSON input", kUntouched},
        QueryCase{"\xEF\xBB\xBF{\"Request\":1}", "invalid character 'ï' looking for beginning of value",
                  kUntouched},
        // Nothing is filled before the whole input is known to be well formed.
        QueryCase{"{\"Request\":1}\f", "invalid character '\\f' after top-level value", kUntouched},
        QueryCase{"{\"Request\":1}\v", "invalid character '\\v' after top-level value", kUntouched},
        QueryCase{R"({"Request":1}x)", "invalid character 'x' after top-level value", kUntouched},
        QueryCase{R"({"Request":1}{"Request":2})", "invalid character '{' after top-level value",
                  kUntouched},
        QueryCase{R"({"Request":1,})", "invalid character '}' looking for beginning of object key string",
                  kUntouched},
        QueryCase{R"({"Request":01})", "invalid character '1' after object key:value pair", kUntouched}));

// Members are applied in input order, so the last value that fits wins and a later null does not
// clear it. The first type error is the one returned, yet reading goes on: "x", 2.5, 6 gives the
// string error and 6. Brackets and escaped quotes inside strings must not end a skipped value
// early, or the Request after it would be missed.
INSTANTIATE_TEST_SUITE_P(
    Members, NetworkRequestTest,
    testing::Values(QueryCase{R"({"Request":1,"Request":2})", "", 2},
                    QueryCase{R"({"Request":1,"Request":null})", "", 1},
                    QueryCase{R"({"Request":1,"request":null,"REQUEST":null})", "", 1},
                    QueryCase{R"({"a":{"b":[1,{"c":"}]"}],"d":{}},"Request":3,"z":[[],{}]})", "", 3},
                    QueryCase{R"({"x":"\"]}\\","y":[true,false,null,-1.5e3],"Request":4})", "", 4},
                    QueryCase{R"({"Request":{"Request":5},"Request":6})", IntError("object"), 6},
                    QueryCase{R"({"Request":"x","Request":2.5,"Request":6})", IntError("string"), 6}));

// One input for a record with a string and an integer field; mac is "untouched" and command
// kUntouched where nothing may be written.
struct CommandCase {
  std::string input;
  std::string error;
  std::string mac;
  int64_t command;
};

// Each case is named; its raw bytes would only clutter the test's name.
void PrintTo(const CommandCase&, std::ostream* os) { *os << "case"; }

class PowerCommandRequestTest : public testing::TestWithParam<CommandCase> {};

// mac starts as a text that no input holds, so a member that sets "" differs from one that is
// absent.
TEST_P(PowerCommandRequestTest, Decodes) {
  std::string mac = "untouched";
  int64_t command = kUntouched;
  // The first pointer takes an integer, the second a string; the one that is not null decides
  // which JSON type the field accepts.
  base::Error error = Decode(GetParam().input, "powerCommandRequest",
                             {{"MacAddress", nullptr, &mac}, {"Command", &command, nullptr}});
  EXPECT_EQ(error.text(), GetParam().error) << GetParam().input;
  EXPECT_EQ(mac, GetParam().mac) << GetParam().input;
  EXPECT_EQ(command, GetParam().command) << GetParam().input;
}

// A number sent to a string field is named by its type alone, so what is "number" here, without
// the literal that CommandError gets for 3.0.
std::string TextError(std::string_view what) {
  return "json: cannot unmarshal " + std::string(what) +
         " into field powerCommandRequest.MacAddress of type string";
}

std::string CommandError(std::string_view what) {
  return "json: cannot unmarshal " + std::string(what) +
         " into field powerCommandRequest.Command of type int64";
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, PowerCommandRequestTest,
    testing::Values(
        CommandCase{R"({"MacAddress":"AA-BB-CC-DD-EE-FF","Command":3})", "", "AA-BB-CC-DD-EE-FF", 3},
        CommandCase{R"({"command":2,"macaddress":"aa:bb"})", "", "aa:bb", 2},
        CommandCase{R"({"MacAddress":""})", "", "", kUntouched},
        CommandCase{R"({"MacAddress":"a","MacAddress":null,"Command":null})", "", "a", kUntouched},
        CommandCase{R"({"MacAddress":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", "",
                    "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", kUntouched},
        CommandCase{R"({"MacAddress":"\ud800x"})", "", "\xEF\xBF\xBDx", kUntouched},
        CommandCase{"{\"MacAddress\":\"\xC0\xAF\"}", "", "\xEF\xBF\xBD\xEF\xBF\xBD", kUntouched},
        CommandCase{"{\"MacAddress\":\"a\x1f\"}", "invalid character '\\x1f' in string literal",
                    "untouched", kUntouched},
        // A wrong type spoils the datagram, but the other fields are still read.
        CommandCase{R"({"MacAddress":12,"Command":3})", TextError("number"), "untouched", 3},
        CommandCase{R"({"Command":"3","MacAddress":"aa"})", CommandError("string"), "aa", kUntouched},
        CommandCase{R"({"Command":3.0,"MacAddress":true})", CommandError("number 3.0"), "untouched",
                    kUntouched},
        CommandCase{R"({"MacAddress":["aa"],"Command":1})", TextError("array"), "untouched", 1},
        CommandCase{R"({"MacAddress":{"a":"b"},"Command":1})", TextError("object"), "untouched", 1},
        CommandCase{R"({"MacAddress":false})", TextError("bool"), "untouched", kUntouched}));

// All fields are tried for an exact match before any is tried with folding. A single pass that did
// both would give "request" to the field listed first, "Request".
TEST(DecodeKeys, ExactMatchWinsOverAnEarlierFoldedMatch) {
  int64_t upper = kUntouched;
  int64_t lower = kUntouched;
  ASSERT_TRUE(Decode(R"({"request":1})", "r", {{"Request", &upper, nullptr}, {"request", &lower, nullptr}})
                  .ok());
  EXPECT_EQ(upper, kUntouched);
  EXPECT_EQ(lower, 1);
}

TEST(DecodeKeys, FoldsOnlyTheCharactersThatStandForAsciiLetters) {
  struct Case {
    std::string key;
    bool matches;
  };
  const Case cases[] = {
      {"kind", true},          {"KIND", true},
      {"\\u212Aind", true},    {"\xE2\x84\xAAIND", true},      // Kelvin sign
      {"K\\u0131nd", false},   {"K\\u0130nd", false},          // dotless and dotted I
      {"\\uFF2Bind", false},   {"Kin", false},                 // fullwidth K
  };
  for (const Case& c : cases) {
    int64_t kind = kUntouched;
    ASSERT_TRUE(Decode("{\"" + c.key + "\":1}", "r", {{"Kind", &kind, nullptr}}).ok()) << c.key;
    EXPECT_EQ(kind, c.matches ? 1 : kUntouched) << c.key;
  }
}

// Seen tells a member that filled the field from one absent, null or of the
// wrong type, which all leave the target as it was.
TEST(DecodeKeys, SeenMarksOnlyFieldsAMemberFilled) {
  struct Case {
    std::string input;
    bool text_seen;
    bool int_seen;
  };
  // In the first case the members carry the values the targets already hold, "" and 0, so the
  // flags alone show that they were read. With Count 1.5 the call fails, yet Name keeps its mark.
  const Case cases[] = {
      {R"({"Name":"","Count":0})", true, true},  {R"({"name":"a","COUNT":-1})", true, true},
      {R"({})", false, false},                     {"null", false, false},
      {R"({"Name":null,"Count":null})", false, false},
      {R"({"Name":1,"Count":"1"})", false, false}, {R"({"Name":"a","Count":1.5})", true, false},
      {R"({"Other":"a"})", false, false},
  };
  for (const Case& c : cases) {
    std::string name;
    int64_t count = 0;
    // Decode sets a flag but does not clear it, so both must start false. Its error is dropped
    // because the cases with a wrong type are meant to fail.
    bool text_seen = false, int_seen = false;
    (void)Decode(c.input, "r", {{"Name", nullptr, &name, &text_seen}, {"Count", &count, nullptr, &int_seen}});
    EXPECT_EQ(text_seen, c.text_seen) << c.input;
    EXPECT_EQ(int_seen, c.int_seen) << c.input;
  }
}

TEST(DecodeDepth, RejectsVeryDeepNestingWithoutCrashing) {
  // The brackets balance, so depth is the sole fault of this input.
  const int depth = 100000;
  std::string deep(depth, '[');
  int64_t request = kUntouched;
  EXPECT_EQ(Decode(deep + std::string(depth, ']'), "networkRequest", {{"Request", &request, nullptr}})
                .text(),
            "exceeded max depth");
  // These objects are never closed, so the depth error has to come before the end of the input is
  // reached.
  std::string objects;
  for (int i = 0; i < depth; ++i) objects.append("{\"Request\":");
  EXPECT_EQ(Decode(objects, "networkRequest", {{"Request", &request, nullptr}}).text(),
            "exceeded max depth");
  EXPECT_EQ(request, kUntouched);
}

// The skipped value is passed over by counting brackets in a loop, which must stop right after the
// bracket that closes the first one; otherwise the Request that follows would not be read as 5.
TEST(DecodeDepth, SkipsAnUnknownValueNestedToTheLimit) {
  const int depth = 9999;  // plus the enclosing object: the deepest accepted
  const std::string input = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') +
                            ",\"Request\":5}";
  int64_t request = kUntouched;
  EXPECT_TRUE(Decode(input, "networkRequest", {{"Request", &request, nullptr}}).ok());
  EXPECT_EQ(request, 5);
}

}  // namespace
}  // namespace json
