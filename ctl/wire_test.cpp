/*
 * Pins the exact bytes and texts that zarnu-ctl sends, accepts and prints, so a changed space,
 * escape or field order fails here. The tests follow an exchange: requests and the magic packet go
 * out, an answer is decoded into an identity or refused with a set message, and identities are
 * then shown as labelled lines, JSON or table rows. Each test builds its own input and shares no
 * state with the others, so their order does not matter.
 */
#include "ctl/wire.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

// The MAC goes into the request as it was typed, with its separators and letter case kept; only
// the magic packet reduces it to bytes. An empty initializer still writes the member, as 0.
TEST(WireTest, EncodesTheRecordsTheServiceReads) {
  EXPECT_EQ(wire::EncodeNetworkRequest({}), "{\"Request\":0}");
  EXPECT_EQ(wire::EncodePowerCommandRequest({"AA-BB-CC-DD-EE-FF", 3}), "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":3}");
  EXPECT_EQ(wire::EncodePowerCommandRequest({"aa:bb:cc:dd:ee:ff", 0}), "{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":0}");
}

TEST(WireTest, MagicPacketIsSixFFThenTheMacSixteenTimes) {
  // The bytes 0x0c and 0x0f make sure that a leading zero digit in the MAC is kept.
  std::string mac_bytes("\xaa\xbb\x0c\xdd\xee\x0f", 6);
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += mac_bytes;
  // Dashes, colons, either letter case and even a mix within one MAC must give the same packet: 6
  // + 16 * 6 = 102 bytes.
  for (const char* mac : {"AA-BB-0C-DD-EE-0F", "aa:bb:0c:dd:ee:0f", "aA-Bb:0C-dD:eE-0f"}) {
    std::string packet = EncodeMagicPacket(mac);
    EXPECT_EQ(packet.size(), 102u) << mac;
    EXPECT_EQ(packet, want) << mac;
  }
}

TEST(WireTest, DecodesTheServiceAnswer) {
  base::Result<wire::InterfaceMetaData> got = DecodeIdentity(
      "{\"DeviceName\":\"pc\",\"MacAddress\":\"02:5A:72:6E:75:01\",\"IpAddress\":\"10.77.0.1\","
      "\"SubnetMask\":\"255.255.255.0\"}");
  // ASSERT rather than EXPECT, because value() on a Result that holds an error throws.
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value().DeviceName, "pc");
  EXPECT_EQ(got.value().MacAddress, "02:5A:72:6E:75:01");
  EXPECT_EQ(got.value().IpAddress, "10.77.0.1");
  EXPECT_EQ(got.value().SubnetMask, "255.255.255.0");
}

// An identity is an object with the four text fields; whatever else a peer
// on the port sends makes it no companion.
TEST(WireTest, RejectsAnswersNoCompanionSends) {
  // The three members after DeviceName, without braces or a leading comma, so that a case can vary
  // DeviceName alone.
  const std::string rest = R"("MacAddress":"m","IpAddress":"i","SubnetMask":"s")";
  struct Case {
    std::string answer;
    std::string error;
  };
  // The order of the checks shows in the messages. Broken JSON is reported first: the cut-off and
  // the trailing-text cases also lack three fields, yet get the syntax error. A wrong type comes
  // next, and then the first absent field, so {} names DeviceName although all four are missing. A
  // null counts as absent, not as a wrong type.
  const Case cases[] = {
      {"{}", "not a companion: no text field \"DeviceName\""},
      {"null", "not a companion: no text field \"DeviceName\""},
      {"{\"DeviceName\":null," + rest + "}", "not a companion: no text field \"DeviceName\""},
      {R"({"DeviceName":"pc","MacAddress":"m","IpAddress":"i"})", "not a companion: no text field \"SubnetMask\""},
      {"{\"DeviceName\":7," + rest + "}",
       "not a companion: json: cannot unmarshal number into field InterfaceMetaData.DeviceName of type string"},
      {R"(["pc"])", "not a companion: json: cannot unmarshal array into value of type InterfaceMetaData"},
      {R"("pc")", "not a companion: json: cannot unmarshal string into value of type InterfaceMetaData"},
      {"7", "not a companion: json: cannot unmarshal number into value of type InterfaceMetaData"},
      {R"({"DeviceName":"pc")", "not a companion: unexpected end of JSON input"},
      {R"({"DeviceName":"pc"} trailing)", "not a companion: invalid character 't' after top-level value"},
      {"HTTP/1.1 400 Bad Request\r\n\r\n",
       "not a companion: invalid character 'H' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    base::Result<wire::InterfaceMetaData> got = DecodeIdentity(c.answer);
    ASSERT_FALSE(got.ok()) << c.answer;
    EXPECT_EQ(got.error().text(), c.error) << c.answer;
  }
  // Other members are the service's to add; they change nothing.
  base::Result<wire::InterfaceMetaData> more = DecodeIdentity("{\"DeviceName\":\"pc\"," + rest + ",\"Extra\":[1]}");
  ASSERT_TRUE(more.ok()) << more.error().text();
  EXPECT_EQ(more.value().DeviceName, "pc");
}

TEST(WireTest, PrintableEscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // Some literals are split, as in "\xc2\x9b" "31m", because a C++ hex escape takes every hex
  // digit that follows it. The escape's form depends on the decoded value: C2 9B is U+009B and
  // gets four digits, while F3 A0 80 81 is U+E0001, past FFFF, and gets eight. Bytes that form no
  // character are shown one by one, so the encoded surrogate ED A0 80 gives three \x escapes.
  const Case cases[] = {
      {"desk", "desk"},
      {"", "(none)"},
      {"caf\xc3\xa9 \xe6\xa1\x8c \xf0\x9f\x96\xa5", "caf\xc3\xa9 \xe6\xa1\x8c \xf0\x9f\x96\xa5"},  // é, 桌, 🖥
      {"a\\x41", "a\\\\x41"},                                   // a backslash cannot fake an escape
      {"evil\x1b]0;pwned\x07", "evil\\x1b]0;pwned\\x07"},       // C0
      {"line\nnext\r\t", "line\\x0anext\\x0d\\x09"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m"},                   // C1
      {"\xc2\x85nel", "\\u0085nel"},
      {"txt\xe2\x80\xae" "exe", "txt\\u202eexe"},               // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},         // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},  // marks
      {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zero\\u200bwidth\\ufeff"},
      {"sep\xe2\x80\xa8", "sep\\u2028"},
      {"nb\xc2\xa0sp", "nb\\u00a0sp"},
      {"tag\xf3\xa0\x80\x81", "tag\\U000e0001"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},                          // not UTF-8
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a surrogate
      {"rep\xef\xbf\xbd", "rep\\ufffd"},                         // how the JSON reading shows bad bytes
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.value), c.shown) << c.shown;
}

TEST(WireTest, FormatsFourLabelledLinesSafeForATerminal) {
  // The initializers are positional: name, MAC, IP address, mask. The empty MAC shows that a
  // missing value keeps its line.
  wire::InterfaceMetaData identity{"evil\x1b]0;pwned\x07", "", "10.0.0.5", "255.255.0.0"};
  EXPECT_EQ(FormatIdentity(identity),
            "Host name:   evil\\x1b]0;pwned\\x07\n"
            "MAC address: (none)\n"
            "IP address:  10.0.0.5\n"
            "Subnet mask: 255.255.0.0\n");
}

// One compact object per line, the address first; always valid JSON.
TEST(WireTest, JsonLinesHoldTheAddressAndTheFourFields) {
  // The two addresses differ on purpose: Address is where the answer came from, IpAddress what the
  // companion says of itself, and neither may replace the other.
  EXPECT_EQ(FormatJsonLine("10.0.0.5", {"desk", "02:5A:72:6E:75:01", "10.0.0.9", "255.255.255.0"}),
            "{\"Address\":\"10.0.0.5\",\"DeviceName\":\"desk\",\"MacAddress\":\"02:5A:72:6E:75:01\","
            "\"IpAddress\":\"10.0.0.9\",\"SubnetMask\":\"255.255.255.0\"}\n");
  EXPECT_EQ(FormatJsonLine("10.0.0.6", {"a\"\\\n\x1b\xff", "", "", ""}),
            "{\"Address\":\"10.0.0.6\",\"DeviceName\":\"a\\\"\\\\\\n\\u001b\\ufffd\",\"MacAddress\":\"\","
            "\"IpAddress\":\"\",\"SubnetMask\":\"\"}\n");
}

TEST(WireTest, ScanRowsLineUpUnderTheHeader) {
  // Columns start at offsets 0, 17, 36 and 54; a change to the header's spacing needs the same
  // change in the rows.
  EXPECT_EQ(FormatScanHeader(), "IP address       MAC address        Host name         Subnet mask\n");
  // "desk" is padded with 14 blanks to fill its 18 columns. The longer name below takes 27 once
  // its newline is escaped, so just one blank separates it from the mask.
  EXPECT_EQ(FormatScanRow("10.0.0.5", {"desk", "02:5A:72:6E:75:01", "10.0.0.5", "255.255.255.0"}),
            "10.0.0.5         02:5A:72:6E:75:01  desk              255.255.255.0\n");
  // A long name pushes the mask along; control characters are escaped.
  EXPECT_EQ(FormatScanRow("10.0.0.6", {"a-rather-long-host-name\n", "", "10.0.0.6", "255.255.0.0"}),
            "10.0.0.6         (none)             a-rather-long-host-name\\x0a 255.255.0.0\n");
  // Columns count characters, not bytes.
  EXPECT_EQ(FormatScanRow("10.0.0.7", {"caf\xc3\xa9", "", "", "255.0.0.0"}),
            "10.0.0.7         (none)             caf\xc3\xa9              255.0.0.0\n");
}

}  // namespace
}  // namespace ctl
