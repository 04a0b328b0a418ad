// The power command receiver, seen from outside: datagrams sent to the built
// service in a namespace of its own, with fake programs as its whole PATH.
#include "internal/server/udp.h"

#include <poll.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"

namespace server {
namespace {

using testsupport::TestMachine;
using Records = std::vector<std::string>;

// Handle passes a datagram to the service and yields the log records that the tests compare in
// full, and Recorded yields the fake systemctl's runs. GoogleTest builds a new fixture per test,
// so tests share no machine_ and each one expects its record of runs to start empty.
class UdpReceiverTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running. The setup error is checked first,
  // and a failed start prints the service's own output.
  void SetUp() override {
    ASSERT_EQ(machine_.error(), "");
    ASSERT_TRUE(machine_.Start()) << machine_.service().Output();
  }

  std::string Received() {
    return "level=INFO msg=\"UDP message received\" from=" + machine_.From();
  }

  TestMachine machine_;
};

std::string Executing(const std::string& command) {
  return "level=INFO msg=\"UDP message: executing power command\" command=" + command;
}

// The error text goes in as it stands, so callers pass the quotes and escapes the log shows, such
// as "\"exit status 3\"".
std::string Failed(const std::string& command, const std::string& quoted_error) {
  return "level=ERROR msg=\"UDP message: failed to execute power command\" command=" + command +
         " error=" + quoted_error;
}

std::string NotForThisMachine(const std::string& shown_mac) {
  return "level=INFO msg=\"UDP message: power command is not for this machine\" targetMac=" +
         shown_mac;
}

std::string Invalid(const std::string& quoted_error) {
  return "level=INFO msg=\"UDP message: not a valid Zarnu request\" error=" + quoted_error;
}

// Code 2 is sleep, which shows up as a run of systemctl suspend -i.
std::string SleepRequest(const std::string& mac) {
  return "{\"MacAddress\":\"" + mac + "\",\"Command\":2}";
}

// Colons, dashes, a mix of both and either letter case must all match, whereas the same digits
// without separators or in dotted groups must not. The empty address must match nothing either,
// and it is logged as a pair of quotes.
TEST_F(UdpReceiverTest, AcceptsEveryFormOfAnOwnMacAndNoOther) {
  struct Case {
    std::string mac;
    bool matches;
    std::string shown;  // targetMac as logged when it does not match
  };
  const Case cases[] = {
      {"aa:bb:cc:dd:ee:ff", true, ""},
      {"AA:BB:CC:DD:EE:FF", true, ""},
      {"AA-BB-CC-DD-EE-FF", true, ""},
      {"aA-Bb:cc-DD:ee-FF", true, ""},
      {"02-00-5A-00-00-02", true, ""},  // the bridge, which is down
      {"AABBCCDDEEFF", false, "AABBCCDDEEFF"},
      {"aabb.ccdd.eeff", false, "aabb.ccdd.eeff"},
      {"aa:bb:cc:dd:ee:fe", false, "aa:bb:cc:dd:ee:fe"},
      {"", false, "\"\""},
  };
  // Grows only on a match. The five matching cases leave five suspend lines, so the one comparison
  // at the end also proves that the four others ran nothing.
  std::string expected_runs;
  for (const Case& c : cases) {
    Records records = machine_.Handle(SleepRequest(c.mac));
    if (c.matches) {
      EXPECT_EQ(records,
                (Records{Received(), Executing("2"), "level=INFO msg=\"Executing sleep\""}))
          << c.mac;
      expected_runs += "[suspend][-i]\n";
    } else {
      EXPECT_EQ(records, (Records{Received(), NotForThisMachine(c.shown)})) << c.mac;
    }
  }
  EXPECT_EQ(machine_.Recorded("systemctl"), expected_runs);
}

// Both destinations must give the same records, because the socket is bound to the wildcard
// address. The two reboot lines at the end show one run per datagram.
TEST_F(UdpReceiverTest, ReachesTheServiceByUnicastAndBySubnetBroadcast) {
  for (const char* to : {TestMachine::kAddress, TestMachine::kBroadcast}) {
    Records records = machine_.Handle("{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":1}", to);
    EXPECT_EQ(records, (Records{Received(), Executing("1"), "level=INFO msg=\"Executing reboot\""}))
        << to;
  }
  EXPECT_EQ(machine_.Recorded("systemctl"), "[reboot][-i]\n[reboot][-i]\n");
}

TEST_F(UdpReceiverTest, CommandCodesGiveTheirActionOrAFailure) {
  struct Case {
    std::string datagram;
    // The records expected after the "received" one, which the loop puts in front.
    Records after_received;
    std::string systemctl;  // what systemctl recorded, "" when it did not run
  };
  const std::string mac = "\"MacAddress\":\"AA-BB-CC-DD-EE-FF\"";
  const std::string shutdown = "level=INFO msg=\"Executing shutdown\"";
  // A missing or null Command leaves the request's default, shutdown, so both log code 0 and run
  // poweroff. Codes 4 and -1 decode as integers and pass the MAC check, so "executing" is logged
  // before Execute refuses them. A bare null decodes without error but leaves the MAC empty, so
  // the datagram is turned away as not for this machine.
  const Case cases[] = {
      {"{" + mac + ",\"Command\":0}", {Executing("0"), shutdown}, "[poweroff][-i]\n"},
      {"{" + mac + ",\"Command\":1}",
       {Executing("1"), "level=INFO msg=\"Executing reboot\""}, "[reboot][-i]\n"},
      {"{" + mac + ",\"Command\":2}",
       {Executing("2"), "level=INFO msg=\"Executing sleep\""}, "[suspend][-i]\n"},
      {"{" + mac + "}", {Executing("0"), shutdown}, "[poweroff][-i]\n"},
      {"{" + mac + ",\"Command\":null}", {Executing("0"), shutdown}, "[poweroff][-i]\n"},
      {"{" + mac + ",\"Command\":4}",
       {Executing("4"), Failed("4", "\"unknown power command: 4\"")}, ""},
      {"{" + mac + ",\"Command\":-1}",
       {Executing("-1"), Failed("-1", "\"unknown power command: -1\"")}, ""},
      {"null", {NotForThisMachine("\"\"")}, ""},
  };
  for (const Case& c : cases) {
    // The recording grows from case to case, so each case is checked as the earlier text plus its
    // own line. For a refused code that line is "", which means nothing may be added.
    std::string before = machine_.Recorded("systemctl");
    Records expected = {Received()};
    expected.insert(expected.end(), c.after_received.begin(), c.after_received.end());
    EXPECT_EQ(machine_.Handle(c.datagram), expected) << c.datagram;
    EXPECT_EQ(machine_.Recorded("systemctl"), before + c.systemctl) << c.datagram;
  }
}

TEST_F(UdpReceiverTest, InvalidDatagramsAreLoggedWithTheDecodersText) {
  const std::string mac = "\"MacAddress\":\"AA-BB-CC-DD-EE-FF\"";
  // The 5000 letters push the closing quote and brace past byte 4096. The decoder gets an
  // unfinished string and reports an unexpected end, although the MAC and the command before it
  // are intact.
  const std::string oversized =
      "{" + mac + ",\"Command\":2,\"Pad\":\"" + std::string(5000, 'p') + "\"}";
  const struct {
    std::string datagram;
    std::string quoted_error;
  } cases[] = {
      {"{" + mac + ",\"Command\":\"2\"}",
       "\"json: cannot unmarshal string into field powerCommandRequest.Command of type int64\""},
      {"{" + mac + ",\"Command\":3.0}",
       "\"json: cannot unmarshal number 3.0 into field powerCommandRequest.Command of type int64\""},
      {"{\"MacAddress\":170,\"Command\":2}",
       "\"json: cannot unmarshal number into field powerCommandRequest.MacAddress of type string\""},
      {"", "\"unexpected end of JSON input\""},
      {oversized, "\"unexpected end of JSON input\""},
      {"{" + mac + ",\"Command\":2}x", "\"invalid character 'x' after top-level value\""},
  };
  // Decoding fails before the MAC is looked at, so two records are the whole outcome: no
  // "executing" and no "not for this machine".
  for (const auto& c : cases) {
    // The failure message is cut to 80 characters to keep the oversized case readable.
    EXPECT_EQ(machine_.Handle(c.datagram), (Records{Received(), Invalid(c.quoted_error)}))
        << c.datagram.substr(0, 80);
  }
  // Checked once for all cases, including those that carry this machine's MAC and command 2.
  EXPECT_EQ(machine_.Recorded("systemctl"), "");
}

TEST_F(UdpReceiverTest, JudgesALongDatagramOnItsFirst4096Bytes) {
  // The trailing 'x' would make it invalid, but it lies past the cut.
  std::string datagram = "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":1}";
  // Spaces after the object are valid JSON, so exactly 4096 good bytes fill the buffer and the 'x'
  // is byte 4097.
  datagram.resize(4096, ' ');
  datagram += 'x';
  EXPECT_EQ(machine_.Handle(datagram),
            (Records{Received(), Executing("1"), "level=INFO msg=\"Executing reboot\""}));
  EXPECT_EQ(machine_.Recorded("systemctl"), "[reboot][-i]\n");
}

// What the fake prints follows its exit status after a colon. Output of white space alone is
// trimmed to nothing but keeps the colon, while a silent exit 3 gives only the status. With no
// systemctl on PATH, the lookup error is logged instead.
TEST_F(UdpReceiverTest, AFailingSystemctlIsLoggedWithItsOwnExplanation) {
  const struct {
    std::string body;  // "" removes systemctl from PATH
    std::string quoted_error;
  } cases[] = {
      {"echo 'Failed to power off system: Access denied' >&2; exit 1",
       "\"exit status 1: Failed to power off system: Access denied\""},
      {"exit 3", "\"exit status 3\""},
      {"printf ' \\n\\t\\n'; exit 1", "\"exit status 1: \""},
      {"", "\"exec: \\\"systemctl\\\": executable file not found in $PATH\""},
  };
  for (const auto& c : cases) {
    if (c.body.empty()) {
      machine_.RemoveFake("systemctl");
    } else {
      machine_.WriteFake("systemctl", c.body);
    }
    // No Command is sent, so each case takes the default, shutdown.
    EXPECT_EQ(machine_.Handle("{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\"}"),
              (Records{Received(), Executing("0"), "level=INFO msg=\"Executing shutdown\"",
                       Failed("0", c.quoted_error)}))
        << c.body;
  }
}

// Covers four outcomes: a command carried out, an unknown code, a foreign MAC and text that is not
// JSON.
TEST_F(UdpReceiverTest, NeverAnswers) {
  machine_.Handle("{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":2}");
  machine_.Handle("{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":7}");
  machine_.Handle("{\"MacAddress\":\"11:22:33:44:55:66\",\"Command\":2}");
  machine_.Handle("not json");
  // Every datagram is handled by now; an answer would already be queued.
  pollfd answer = {machine_.sender(), POLLIN, 0};
  // Waits up to 300 ms on the socket that sent the datagrams. A result of 0 means the time ran out
  // with nothing to read, while -1 would be an error of poll itself.
  int ready = ::poll(&answer, 1, 300);
  ASSERT_TRUE(testsupport::Succeeded(ready));
  EXPECT_EQ(ready, 0);
}

}  // namespace
}  // namespace server
