/*
 * Checks the argument parser from the outside, with tables that pair an argument list with the
 * fields or the error text it must yield. One table covers the MAC syntax, two cover accepted
 * command lines and one covers refused ones; doctor has a short loop instead. Operand folds the
 * host, network and MAC of an Invocation into one string, so that a single column can hold
 * whichever the command uses. The rows share no state, so their order does not matter.
 */
#include "ctl/args.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

// Length alone must not decide. "a:bb:cc:dd:ee:ff0", "aa::bb:cc:dd:ee:f" and "aa bb cc dd ee ff"
// are 17 characters long like a valid address, and fail only because a digit or separator is
// misplaced or of the wrong kind. The row with a trailing space shows that the input is not
// trimmed first.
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

// What the command works on: the host, the network scanned or the MAC.
std::string Operand(const Invocation& inv) {
  if (inv.action == Action::kQuery) return inv.host;
  if (inv.action == Action::kScan) return inv.network ? NetworkText(*inv.network) : "(own)";
  return inv.mac;
}

TEST(ParseArgsTest, ReadsEveryValidForm) {
  // The defaults are written as literals here and in the rows (20388, 9, 5000, 500), not taken
  // from the constants in args.h, so a changed constant fails the test instead of passing
  // unnoticed.
  const std::string all = "255.255.255.255";
  const std::chrono::milliseconds q(5000);  // query's default timeout
  const std::chrono::milliseconds s(500);   // scan's
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string operand;
    // Rows without a power command expect 0, which is also the code of shutdown; the number means
    // something only together with the action, so both are compared.
    int64_t command;
    std::string destination;
    uint16_t port;
    // Power commands and plain wake expect query's 5000 ms although they accept no --timeout: the
    // field just keeps its initial value.
    std::chrono::milliseconds timeout;
    bool json;
  };
  // The rows also fix how options combine. They may stand before or after the command, with the
  // value in the next argument or after "=". A repeated option is no error and the last one wins:
  // "--port 7 --port 8" gives 8. Help and version take precedence, so "query h --help" yields
  // kHelp and "--version bogus" does not complain about the unknown command. The limits themselves
  // are accepted: ports 1 and 65535, 3600000 ms, and networks of /16 and /32.
  const Case cases[] = {
      {{"query", "pc.lan"}, Action::kQuery, "pc.lan", 0, all, 20388, q, false},
      {{"query", "10.0.0.5", "--json"}, Action::kQuery, "10.0.0.5", 0, all, 20388, q, true},
      {{"--port", "1", "query", "h"}, Action::kQuery, "h", 0, all, 1, q, false},
      {{"query", "h", "--port=65535"}, Action::kQuery, "h", 0, all, 65535, q, false},
      {{"query", "h", "--timeout", "3600000"}, Action::kQuery, "h", 0, all, 20388,
       std::chrono::milliseconds(3600000), false},
      {{"scan"}, Action::kScan, "(own)", 0, all, 20388, s, false},
      {{"scan", "192.168.1.0/24"}, Action::kScan, "192.168.1.0/24", 0, all, 20388, s, false},
      {{"scan", "192.168.1.77/24", "--json"}, Action::kScan, "192.168.1.0/24", 0, all, 20388, s, true},
      {{"scan", "10.1.0.0/16", "--timeout=50", "--port", "20399"},
       Action::kScan, "10.1.0.0/16", 0, all, 20399, std::chrono::milliseconds(50), false},
      {{"scan", "10.1.2.3/32"}, Action::kScan, "10.1.2.3/32", 0, all, 20388, s, false},
      {{"shutdown", "AA-BB-CC-DD-EE-FF"}, Action::kPower, "AA-BB-CC-DD-EE-FF", 0, all, 20388, q, false},
      {{"reboot", "aa:bb:cc:dd:ee:ff"}, Action::kPower, "aa:bb:cc:dd:ee:ff", 1, all, 20388, q, false},
      {{"sleep", "aa:bb:cc:dd:ee:ff", "--to", "10.0.0.255"},
       Action::kPower, "aa:bb:cc:dd:ee:ff", 2, "10.0.0.255", 20388, q, false},
      {{"lock", "--to=pc.lan", "aa:bb:cc:dd:ee:ff", "--port", "9"},
       Action::kPower, "aa:bb:cc:dd:ee:ff", 3, "pc.lan", 9, q, false},
      {{"wake", "AA-BB-CC-DD-EE-FF"}, Action::kWake, "AA-BB-CC-DD-EE-FF", 0, all, 9, q, false},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--port", "7", "--to", "10.0.0.255"},
       Action::kWake, "aa:bb:cc:dd:ee:ff", 0, "10.0.0.255", 7, q, false},
      {{"query", "h", "--port", "7", "--port", "8"}, Action::kQuery, "h", 0, all, 8, q, false},
      {{"query", "h", "--help"}, Action::kHelp, "", 0, all, 20388, q, false},
      {{"-h"}, Action::kHelp, "", 0, all, 20388, q, false},
      {{"--version", "bogus"}, Action::kVersion, "", 0, all, 20388, q, false},
      // "--" ends the options: what follows is an operand.
      {{"query", "--json", "--", "pc.lan"}, Action::kQuery, "pc.lan", 0, all, 20388, q, true},
      {{"lock", "--to", "pc.lan", "--", "aa:bb:cc:dd:ee:ff"},
       Action::kPower, "aa:bb:cc:dd:ee:ff", 3, "pc.lan", 20388, q, false},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--to", "10.77.0.255"},
       Action::kWake, "aa:bb:cc:dd:ee:ff", 0, "10.77.0.255", 9, q, false},
  };
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    base::Result<Invocation> got = ParseArgs(c.args);
    // Fatal, unlike the checks after it: a refused command line has no value to look at, so the
    // test stops and shows the parser's own error text.
    ASSERT_TRUE(got.ok()) << line << ": " << got.error().text();
    const Invocation& inv = got.value();
    EXPECT_EQ(inv.action, c.action) << line;
    EXPECT_EQ(Operand(inv), c.operand) << line;
    EXPECT_EQ(inv.command, c.command) << line;
    EXPECT_EQ(inv.destination, c.destination) << line;
    EXPECT_EQ(inv.port, c.port) << line;
    EXPECT_EQ(inv.timeout, c.timeout) << line;
    EXPECT_EQ(inv.json, c.json) << line;
  }
}

// The refused text goes between this and kWantAddress, so each holds one of its quotation marks.
// Rows write std::string(kBadAddress) + "10.77.20" + kWantAddress; the conversion is needed
// because + does not join two character arrays.
constexpr char kBadAddress[] = "invalid address \"";
constexpr char kWantAddress[] =
    "\": want dotted decimal like 10.77.0.20 (four numbers from 0 to 255, no leading zeros) or a host name";

// wake --wait HOST: the host whose answer ends the wait, and its own
// timeout in seconds (default 120); the packets keep wake's port and address.
TEST(ParseArgsTest, WakeWaitsForAHost) {
  struct Case {
    std::vector<std::string> args;
    std::string wait_host;
    // Held in milliseconds like Invocation::timeout, though the user types seconds: "--timeout 30"
    // must arrive as 30000, which is what std::chrono::seconds(30) converts to.
    std::chrono::milliseconds timeout;
    std::string destination;
    uint16_t port;
  };
  // In the third row --timeout=3600 comes before both --wait and wake, so its unit is not yet
  // known when the number is met; seconds or milliseconds can be settled only after the rest is
  // read. 3600 is also the longest wait accepted. The last row is the contrast: without --wait the
  // host stays empty and the timeout is 5000 ms, not 120 s.
  const Case cases[] = {
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait", "pc.lan"}, "pc.lan", std::chrono::seconds(120), "255.255.255.255", 9},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait=10.0.0.5", "--timeout", "30"}, "10.0.0.5", std::chrono::seconds(30),
       "255.255.255.255", 9},
      {{"--timeout=3600", "--wait", "pc", "wake", "aa:bb:cc:dd:ee:ff", "--to", "10.0.0.255", "--port", "7"}, "pc",
       std::chrono::seconds(3600), "10.0.0.255", 7},
      {{"wake", "aa:bb:cc:dd:ee:ff"}, "", std::chrono::milliseconds(5000), "255.255.255.255", 9},
  };
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    base::Result<Invocation> got = ParseArgs(c.args);
    ASSERT_TRUE(got.ok()) << line << ": " << got.error().text();
    EXPECT_EQ(got.value().action, Action::kWake) << line;
    EXPECT_EQ(got.value().mac, "aa:bb:cc:dd:ee:ff") << line;
    EXPECT_EQ(got.value().wait_host, c.wait_host) << line;
    EXPECT_EQ(got.value().timeout, c.timeout) << line;
    EXPECT_EQ(got.value().destination, c.destination) << line;
    EXPECT_EQ(got.value().port, c.port) << line;
  }
}

TEST(ParseArgsTest, DoctorTakesOnlyJson) {
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"doctor"};
    // Inserted at the front, which gives {"--json", "doctor"}: the option is read before the
    // command it belongs to is known.
    if (json) args.insert(args.begin(), "--json");
    base::Result<Invocation> got = ParseArgs(args);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value().action, Action::kDoctor);
    EXPECT_EQ(got.value().json, json);
  }
}

// Numeric limits are probed one step outside the range: ports 0 and 65536, timeouts of 0 and
// 3600001 ms, a wait of 3601 s, a prefix of 33. Their accepted neighbours, such as 65535, 3600000,
// 3600 and 32, are in the tables above, so a bound that moves either way fails a row.
TEST(ParseArgsTest, RejectsMistakesWithAClearText) {
  struct Case {
    std::vector<std::string> args;
    // The complete text, compared for equality: rewording a message in the parser means changing
    // its rows here.
    std::string error;
  };
  const Case cases[] = {
      {{}, "missing command: try --help"},
      {{"--json"}, "missing command: try --help"},
      {{"wakeup", "aa:bb:cc:dd:ee:ff"},
       "unknown command \"wakeup\": want query, scan, wake, shutdown, reboot, sleep, lock or doctor"},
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
      {{"query", "h", "--to", "10.0.0.1"}, "option --to applies only to power commands and wake"},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--json"}, "option --json applies only to query, scan and doctor"},
      {{"query", "h", "--json=yes"}, "option --json takes no value"},
      {{"query", "h", "-j"}, "unknown option \"-j\": try --help"},
      {{"scan", "10.0.0.0/15"}, "network too large \"10.0.0.0/15\": scan at most a /16 at a time"},
      {{"scan", "0.0.0.0/0"}, "network too large \"0.0.0.0/0\": scan at most a /16 at a time"},
      {{"scan", ""}, "invalid network \"\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "10.0.0.1"}, "invalid network \"10.0.0.1\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "10.0.0.0/33"}, "invalid network \"10.0.0.0/33\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "10.0.0.0/024"},
       "invalid network \"10.0.0.0/024\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "10.0.0/24"}, "invalid network \"10.0.0/24\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "lan/24"}, "invalid network \"lan/24\": want an IPv4 network like 192.168.1.0/24"},
      {{"scan", "10.0.0.0/24", "x"}, "unexpected argument \"x\": try --help"},
      {{"scan", "--to", "10.0.0.255"}, "option --to applies only to power commands and wake"},
      {{"scan", "--timeout", "0"}, "invalid timeout \"0\": want milliseconds from 1 to 3600000"},
      {{"query", "h", "--timeout", "3600001"},
       "invalid timeout \"3600001\": want milliseconds from 1 to 3600000"},
      {{"query", "h", "--timeout=1.5"}, "invalid timeout \"1.5\": want milliseconds from 1 to 3600000"},
      {{"query", "h", "--timeout"}, "option --timeout needs a value"},
      {{"wake"}, "wake needs a MAC address"},
      {{"wake", "aa:bb:cc:dd:ee"},
       "invalid MAC address \"aa:bb:cc:dd:ee\": want six hexadecimal byte pairs separated by \":\" or \"-\", "
       "like AA-BB-CC-DD-EE-FF"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--json"}, "option --json applies only to query, scan and doctor"},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--timeout", "5"},
       "option --timeout applies only to query, scan and wake --wait"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--timeout", "5"}, "option --timeout applies to wake only with --wait"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait", "pc", "--timeout", "3601"},
       "invalid timeout \"3601\": want seconds from 1 to 3600 for wake --wait"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait"}, "option --wait needs a value"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait="}, "option --wait needs a HOST"},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--wait", "10.77.20"}, std::string(kBadAddress) + "10.77.20" + kWantAddress},
      {{"query", "h", "--wait", "pc"}, "option --wait applies only to wake"},
      {{"sleep", "aa:bb:cc:dd:ee:ff", "--wait", "pc"}, "option --wait applies only to wake"},
      // Addresses are dotted decimal or host names, for query and --to alike.
      {{"query", "012.77.0.20"}, std::string(kBadAddress) + "012.77.0.20" + kWantAddress},
      {{"query", "172818452"}, std::string(kBadAddress) + "172818452" + kWantAddress},
      {{"lock", "aa:bb:cc:dd:ee:ff", "--to", "10.77.20"}, std::string(kBadAddress) + "10.77.20" + kWantAddress},
      {{"wake", "aa:bb:cc:dd:ee:ff", "--to=0x0a4d0014"}, std::string(kBadAddress) + "0x0a4d0014" + kWantAddress},
      // Options and their values are read first: the message names the real
      // mistake, not the operand an option took.
      {{"query", "--timeout", "10.77.0.20"},
       "invalid timeout \"10.77.0.20\": want milliseconds from 1 to 3600000"},
      {{"lock", "--to", "AA-BB-CC-DD-EE-FF"},
       "option --to needs an address, not the MAC address \"AA-BB-CC-DD-EE-FF\": try --help"},
      {{"lock", "--to", "aa:bb:cc:dd:ee:ff", "10.77.0.20"},
       "option --to needs an address, not the MAC address \"aa:bb:cc:dd:ee:ff\": try --help"},
      {{"scan", "--port", "10.66.0.0/24"}, "invalid port \"10.66.0.0/24\": want a number from 1 to 65535"},
      {{"--port", "x", "frobnicate"}, "invalid port \"x\": want a number from 1 to 65535"},
      {{"frobnicate", "--port", "1"}, "unknown command \"frobnicate\": want query, scan, wake, shutdown, reboot, "
                                      "sleep, lock or doctor"},
      {{"doctor", "pc.lan"}, "unexpected argument \"pc.lan\": doctor takes no operand"},
      {{"doctor", "--port", "1"}, "doctor takes only --json"},
      {{"doctor", "--to", "10.0.0.1"}, "doctor takes only --json"},
      {{"query", "--", "--json"}, std::string(kBadAddress) + "--json" + kWantAddress},
      {{"--", "--help"}, "unknown command \"--help\": want query, scan, wake, shutdown, reboot, sleep, lock or doctor"},
      // No leading zeros in any number.
      {{"query", "h", "--port", "020388"}, "invalid port \"020388\": want a number from 1 to 65535"},
      {{"query", "h", "--port", "00"}, "invalid port \"00\": want a number from 1 to 65535"},
      {{"scan", "--timeout", "0500"}, "invalid timeout \"0500\": want milliseconds from 1 to 3600000"},
      {{"scan", "10.066.0.0/24"}, "invalid network \"10.066.0.0/24\": want an IPv4 network like 192.168.1.0/24"},
  };
  for (const Case& c : cases) {
    base::Result<Invocation> got = ParseArgs(c.args);
    // Fatal because an accepted command line has no error to compare; the message prints the
    // arguments that should have been refused.
    ASSERT_FALSE(got.ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(got.error().text(), c.error) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace ctl
