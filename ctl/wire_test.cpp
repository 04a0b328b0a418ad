#include "ctl/wire.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(WireTest, EncodesTheRecordsTheServiceReads) {
  EXPECT_EQ(EncodeQuery(), "{\"Request\":0}");
  EXPECT_EQ(EncodePowerCommand("AA-BB-CC-DD-EE-FF", 3), "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":3}");
  EXPECT_EQ(EncodePowerCommand("aa:bb:cc:dd:ee:ff", 0), "{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":0}");
}

TEST(WireTest, MagicPacketIsSixFFThenTheMacSixteenTimes) {
  std::string mac_bytes("\xaa\xbb\x0c\xdd\xee\x0f", 6);
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += mac_bytes;
  for (const char* mac : {"AA-BB-0C-DD-EE-0F", "aa:bb:0c:dd:ee:0f", "aA-Bb:0C-dD:eE-0f"}) {
    std::string packet = EncodeMagicPacket(mac);
    EXPECT_EQ(packet.size(), 102u) << mac;
    EXPECT_EQ(packet, want) << mac;
  }
}

TEST(WireTest, DecodesTheServiceAnswer) {
  base::Result<Identity> got = DecodeIdentity(
      "{\"DeviceName\":\"pc\",\"MacAddress\":\"02:5A:72:6E:75:01\",\"IpAddress\":\"10.77.0.1\","
      "\"SubnetMask\":\"255.255.255.0\"}");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value().device_name, "pc");
  EXPECT_EQ(got.value().mac_address, "02:5A:72:6E:75:01");
  EXPECT_EQ(got.value().ip_address, "10.77.0.1");
  EXPECT_EQ(got.value().subnet_mask, "255.255.255.0");
}

TEST(WireTest, RejectsAnswersNoCompanionSends) {
  const char* answers[] = {
      "{\"DeviceName\":\"pc\"",               // cut off
      "{\"DeviceName\":7}",                   // wrong type
      "[\"pc\"]",                             // not an object
      "{\"DeviceName\":\"pc\"} trailing",     // more than one value
      "HTTP/1.1 400 Bad Request\r\n\r\n",     // some other server on the port
  };
  for (const char* answer : answers) {
    base::Result<Identity> got = DecodeIdentity(answer);
    ASSERT_FALSE(got.ok()) << answer;
    EXPECT_EQ(got.error().text().rfind("invalid answer: ", 0), 0u) << got.error().text();
  }
}

TEST(WireTest, FormatsFourLabelledLinesSafeForATerminal) {
  Identity identity{"evil\x1b]0;pwned\x07", "", "10.0.0.5", "255.255.0.0"};
  EXPECT_EQ(FormatIdentity(identity),
            "Host name:   evil\\x1b]0;pwned\\x07\n"
            "MAC address: (none)\n"
            "IP address:  10.0.0.5\n"
            "Subnet mask: 255.255.0.0\n");
}

TEST(WireTest, ScanRowsLineUpUnderTheHeader) {
  EXPECT_EQ(FormatScanHeader(), "IP address       MAC address        Host name         Subnet mask\n");
  EXPECT_EQ(FormatScanRow("10.0.0.5", {"desk", "02:5A:72:6E:75:01", "10.0.0.5", "255.255.255.0"}),
            "10.0.0.5         02:5A:72:6E:75:01  desk              255.255.255.0\n");
  // A long name pushes the mask along; control characters are escaped.
  EXPECT_EQ(FormatScanRow("10.0.0.6", {"a-rather-long-host-name\n", "", "10.0.0.6", "255.255.0.0"}),
            "10.0.0.6         (none)             a-rather-long-host-name\\x0a 255.255.0.0\n");
}

}  // namespace
}  // namespace ctl
