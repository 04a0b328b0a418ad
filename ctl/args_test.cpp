#include "ctl/args.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(IsValidMacTest, AcceptsOnlySixHexPairsWithColonOrDash) {
  struct Case {
    const char* mac;
    bool valid;
  };
  const Case cases[] = {
      {"AA-BB-CC-DD-EE-FF", true},   // the controller's form
      {"aa:bb:cc:dd:ee:ff", true},   // the service's own form
      {"aA-Bb:cc-DD:ee-FF", true},   // the service matches mixed forms too
      {"02:5a:72:6e:75:01", true},
      {"", false},
      {"AABBCCDDEEFF", false},
      {"aabb.ccdd.eeff", false},
      {"aa:bb:cc:dd:ee", false},     // five pairs
      {"aa:bb:cc:dd:ee:ff:00", false},
      {"aa:bb:cc:dd:ee:fg", false},  // not hex
      {"aa:bb:cc:dd:ee:f", false},
      {"a:bb:cc:dd:ee:ff0", false},  // right length, wrong places
      {"aa bb cc dd ee ff", false},
      {"aa:bb:cc:dd:ee:ff ", false},
      {"aa::bb:cc:dd:ee:f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidMac(c.mac), c.valid) << c.mac;
}

TEST(ParseArgsTest, ReadsEveryValidForm) {
  const std::string all = "255.255.255.255";
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string operand;  // host or MAC
    int64_t command;
    std::string destination;
    uint16_t port;
    bool json;
  };
  const Case cases[] = {
      {{"query", "pc.lan"}, Action::kQuery, "pc.lan", 0, all, 20388, false},
      {{"query", "10.0.0.5", "--json"}, Action::kQuery, "10.0.0.5", 0, all, 20388, true},
      {{"--port", "1", "query", "h"}, Action::kQuery, "h", 0, all, 1, false},
      {{"query", "h", "--port=65535"}, Action::kQuery, "h", 0, all, 65535, false},
      {{"shutdown", "AA-BB-CC-DD-EE-FF"}, Action::kPower, "AA-BB-CC-DD-EE-FF", 0, all, 20388, false},
      {{"reboot", "aa:bb:cc:dd:ee:ff"}, Action::kPower, "aa:bb:cc:dd:ee:ff", 1, all, 20388, false},
      {{"sleep", "aa:bb:cc:dd:ee:ff", "--to", "10.0.0.255"},
       Action::kPower, "aa:bb:cc:dd:ee:ff", 2, "10.0.0.255", 20388, false},
      {{"lock", "--to=pc.lan", "aa:bb:cc:dd:ee:ff", "--port", "9"},
       Action::kPower, "aa:bb:cc:dd:ee:ff", 3, "pc.lan", 9, false},
      {{"query", "h", "--port", "7", "--port", "8"}, Action::kQuery, "h", 0, all, 8, false},
      {{"query", "h", "--help"}, Action::kHelp, "", 0, all, 20388, false},
      {{"-h"}, Action::kHelp, "", 0, all, 20388, false},
      {{"--version", "bogus"}, Action::kVersion, "", 0, all, 20388, false},
  };
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    base::Result<Invocation> got = ParseArgs(c.args);
    ASSERT_TRUE(got.ok()) << line << ": " << got.error().text();
    const Invocation& inv = got.value();
    EXPECT_EQ(inv.action, c.action) << line;
    EXPECT_EQ(inv.action == Action::kQuery ? inv.host : inv.mac, c.operand) << line;
    EXPECT_EQ(inv.command, c.command) << line;
    EXPECT_EQ(inv.destination, c.destination) << line;
    EXPECT_EQ(inv.port, c.port) << line;
    EXPECT_EQ(inv.json, c.json) << line;
  }
}

TEST(ParseArgsTest, RejectsMistakesWithAClearText) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "missing command: try --help"},
      {{"--json"}, "missing command: try --help"},
      {{"wake", "aa:bb:cc:dd:ee:ff"}, "unknown command \"wake\": want query, shutdown, reboot, sleep or lock"},
      {{"query"}, "query needs a HOST"},
      {{"query", ""}, "query needs a HOST"},
      {{"lock"}, "lock needs a MAC address"},
      {{"query", "a", "b"}, "unexpected argument \"b\": try --help"},
      {{"lock", "AABBCCDDEEFF"},
       "invalid MAC address \"AABBCCDDEEFF\": want six hexadecimal byte pairs separated by \":\" or \"-\", "
       "like AA-BB-CC-DD-EE-FF"},
      {{"query", "h", "--port", "0"}, "invalid port \"0\": want a number from 1 to 65535"},
      {{"query", "h", "--port", "65536"}, "invalid port \"65536\": want a number from 1 to 65535"},
      {{"query", "h", "--port", "-1"}, "invalid port \"-1\": want a number from 1 to 65535"},
      {{"query", "h", "--port", "80x"}, "invalid port \"80x\": want a number from 1 to 65535"},
      {{"query", "h", "--port="}, "invalid port \"\": want a number from 1 to 65535"},
      {{"query", "h", "--port", "000020388"}, "invalid port \"000020388\": want a number from 1 to 65535"},
      {{"query", "h", "--port"}, "option --port needs a value"},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--to"}, "option --to needs a value"},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--to="}, "option --to needs an address"},
      {{"query", "h", "--to", "10.0.0.1"}, "option --to applies only to power commands"},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--json"}, "option --json applies only to query"},
      {{"query", "h", "--json=yes"}, "option --json takes no value"},
      {{"query", "h", "-j"}, "unknown option \"-j\": try --help"},
  };
  for (const Case& c : cases) {
    base::Result<Invocation> got = ParseArgs(c.args);
    ASSERT_FALSE(got.ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(got.error().text(), c.error) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace ctl
