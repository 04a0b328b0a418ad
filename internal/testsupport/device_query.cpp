#include "internal/testsupport/device_query.h"

#include <errno.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/record.h"
#include "internal/testsupport/socket.h"
#include "internal/wire/protocol.h"

namespace testsupport {

namespace {

constexpr char kDeviceQuery[] = R"({"Request":0})";

std::string NodeName() {
  utsname names{};
  ::uname(&names);
  return names.nodename;
}

// The value as the log writes it once quoted: each " and \ escaped.
std::string LogQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

QueryCase Answered(std::string name, std::string query) {
  return {std::move(name), std::move(query), true,
          {R"(level=INFO msg="TCP message: device meta data request")",
           R"(level=INFO msg="TCP message: sending device meta data" response=)" +
               LogQuoted(ExpectedAnswer())}};
}

QueryCase Unknown(std::string name, std::string query, const std::string& request) {
  return {std::move(name), std::move(query), false,
          {R"(level=INFO msg="TCP message: unknown request type" request=)" + request}};
}

QueryCase Invalid(std::string name, std::string query, const std::string& error) {
  return {std::move(name), std::move(query), false,
          {R"(level=INFO msg="TCP message: not a valid Zarnu request" error=)" + LogQuoted(error)}};
}

}  // namespace

std::string AddTestInterface() {
  ShResult added = Sh(
      "ip link add ztcp0 address 02:ab:cd:ef:01:23 type veth peer name ztcp1 && "
      "ip addr add 10.231.7.9/20 dev ztcp0 && ip link set ztcp0 up");
  return added.status == 0 ? "" : added.output;
}

std::string ExpectedAnswer() {
  return R"({"DeviceName":")" + NodeName() +
         R"(","MacAddress":"02:AB:CD:EF:01:23","IpAddress":"10.231.7.9","SubnetMask":"255.255.240.0"})";
}

std::vector<std::string> TcpRecords(const std::string& log) {
  std::vector<std::string> records = LogRecords(log);
  std::erase_if(records, [](const std::string& r) { return r.find(R"( msg="TCP )") == std::string::npos; });
  return records;
}

std::string ReceivedRecord(uint16_t peer_port) {
  return R"(level=INFO msg="TCP connection received" from=127.0.0.1:)" + std::to_string(peer_port);
}

std::vector<QueryCase> QueryCases() {
  const std::string cut_off = "unexpected end of JSON input";
  return {
      Answered("Exact", kDeviceQuery),
      Answered("LowerCaseKey", R"({"request":0})"),
      Answered("EmptyObject", "{}"),
      Answered("Null", "null"),
      Answered("TrailingWhiteSpace", std::string(kDeviceQuery) + " \t\r\n"),
      Unknown("RequestOne", R"({"Request":1})", "1"),
      Unknown("RequestMinusOne", R"({"Request":-1})", "-1"),
      Invalid("RequestAsText", R"({"Request":"0"})",
              "json: cannot unmarshal string into field networkRequest.Request of type int64"),
      Invalid("RequestAsFraction", R"({"Request":0.5})",
              "json: cannot unmarshal number 0.5 into field networkRequest.Request of type int64"),
      Invalid("TopLevelArray", "[]", "json: cannot unmarshal array into value of type networkRequest"),
      Invalid("PlainText", "hello", "invalid character 'h' looking for beginning of value"),
      Invalid("FormFeedAfter", std::string(kDeviceQuery) + "\f",
              "invalid character '\\f' after top-level value"),
      Invalid("CutOff", R"({"Request":)", cut_off),
      // One read takes 1024 bytes; the rest is never read.
      Invalid("LongerThanOneRead", R"({"Request":0,"Pad":")" + std::string(1100, 'x') + "\"}",
              cut_off),
  };
}

void ExpectServed(const QueryCase& c, const std::function<std::string()>& log) {
  SCOPED_TRACE(c.name);
  // Only the server's records: the service's other endpoint logs too.
  size_t before = TcpRecords(log()).size();
  os::OwnFd client = ConnectTCP(kLoopback, wire::kPort);
  ASSERT_TRUE(client.valid()) << "connect: " << errno;
  ASSERT_TRUE(SendAll(client.get(), c.query));
  Received received = ReadToEnd(client.get());
  if (c.answered) {
    EXPECT_EQ(received.data, ExpectedAnswer());
    EXPECT_EQ(received.error, 0);
  } else {
    EXPECT_EQ(received.data, "");
    // Unread bytes make the close a reset.
    EXPECT_TRUE(received.error == 0 || received.error == ECONNRESET) << received.error;
  }
  std::vector<std::string> expected = {ReceivedRecord(LocalPort(client.get()))};
  expected.insert(expected.end(), c.records.begin(), c.records.end());
  std::vector<std::string> records = TcpRecords(log());
  ASSERT_GE(records.size(), before);
  records.erase(records.begin(), records.begin() + static_cast<ptrdiff_t>(before));
  EXPECT_EQ(records, expected);
}

}  // namespace testsupport
