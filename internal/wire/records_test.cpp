#include "internal/wire/records.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(WireRecordsTest, EncodesEachRecordInFieldOrder) {
  EXPECT_EQ(EncodeNetworkRequest({}), "{\"Request\":0}");
  EXPECT_EQ(EncodePowerCommandRequest({"AA-BB-CC-DD-EE-FF", Lock}),
            "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":3}");
  EXPECT_EQ(EncodeInterfaceMetaData({"pc", "02:5A:72:6E:75:01", "10.77.0.1", "255.255.255.0"}),
            "{\"DeviceName\":\"pc\",\"MacAddress\":\"02:5A:72:6E:75:01\",\"IpAddress\":\"10.77.0.1\","
            "\"SubnetMask\":\"255.255.255.0\"}");
}

// What one side encodes, the other decodes to the same record.
TEST(WireRecordsTest, DecodesWhatTheOtherSideEncodes) {
  networkRequest query{7};
  networkRequest query_read{};
  EXPECT_TRUE(DecodeNetworkRequest(EncodeNetworkRequest(query), query_read).ok());
  EXPECT_EQ(query_read.Request, 7);

  powerCommandRequest command{"aa:bb:cc:dd:ee:ff", Reboot};
  powerCommandRequest command_read;
  EXPECT_TRUE(DecodePowerCommandRequest(EncodePowerCommandRequest(command), command_read).ok());
  EXPECT_EQ(command_read.MacAddress, command.MacAddress);
  EXPECT_EQ(command_read.Command, Reboot);

  InterfaceMetaData answer{"pc", "02:5A:72:6E:75:01", "10.77.0.1", "255.255.255.0"};
  InterfaceMetaData answer_read;
  EXPECT_TRUE(DecodeInterfaceMetaData(EncodeInterfaceMetaData(answer), answer_read).ok());
  EXPECT_EQ(answer_read.DeviceName, "pc");
  EXPECT_EQ(answer_read.MacAddress, answer.MacAddress);
  EXPECT_EQ(answer_read.IpAddress, answer.IpAddress);
  EXPECT_EQ(answer_read.SubnetMask, answer.SubnetMask);
}

TEST(WireRecordsTest, ErrorsNameTheRecordOrTheMissingField) {
  powerCommandRequest command;
  EXPECT_EQ(DecodePowerCommandRequest(R"({"Command":"3"})", command).text(),
            "json: cannot unmarshal string into field powerCommandRequest.Command of type int64");
  networkRequest query;
  EXPECT_EQ(DecodeNetworkRequest("[]", query).text(),
            "json: cannot unmarshal array into value of type networkRequest");
  InterfaceMetaData answer;
  EXPECT_EQ(DecodeInterfaceMetaData(R"({"DeviceName":"pc","MacAddress":"m","IpAddress":"i"})", answer).text(),
            "no text field \"SubnetMask\"");
}

}  // namespace
}  // namespace wire
