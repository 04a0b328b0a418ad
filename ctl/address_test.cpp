#include "ctl/address.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(AddressTest, DottedDecimalIsFourPlainNumbers) {
  EXPECT_EQ(ParseDottedDecimal("10.77.0.20"), 0x0a4d0014u);
  EXPECT_EQ(ParseDottedDecimal("0.0.0.0"), 0u);
  EXPECT_EQ(ParseDottedDecimal("255.255.255.255"), 0xffffffffu);
  for (const char* text : {"", "10.77.0", "10.77.0.20.", ".10.77.0.20", "10.77.0.256", "10.77.0.1000",
                           "10.77..20", "10.77.0.+2", "10.77.0.2 ", " 10.77.0.2", "10.77.0.020", "00.0.0.0"}) {
    EXPECT_EQ(ParseDottedDecimal(text), std::nullopt) << text;
  }
}

// Every form the C library would read as another number than the one the
// user sees is refused; names that merely start with a digit are names.
TEST(AddressTest, MachineIsDottedDecimalOrAHostName) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"10.77.0.20", true},
      {"pc.lan", true},
      {"pc.lan.", true},
      {"PC-1_a.example.org", true},
      {"7seas", true},
      {"localhost", true},
      {"012.77.0.20", false},  // octal: 10.77.0.20
      {"10.77.20", false},     // three parts: 10.77.0.20
      {"10.5", false},
      {"0x0a4d0014", false},   // hexadecimal
      {"0x0a.0x4d.0.20", false},
      {"172818452", false},    // one number
      {"1.2.3.4.5", false},    // numbers only, not an address
      {"10.77.0.20.", false},
      {"pc.123", false},       // the last label all digits
      {"10.77.0.256", false},
      {"", false},
      {"-x", false},
      {"pc..lan", false},
      {".pc", false},
      {"pc lan", false},
      {"pc/lan", false},
      {"p\xc3\xa9", false},    // not ASCII
      {"AA:BB:CC:DD:EE:FF", false},
  };
  for (const Case& c : cases) {
    base::Error error = CheckMachineAddress(c.text);
    EXPECT_EQ(error.ok(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(error.text(), std::string("invalid address \"") + c.text +
                                  "\": want dotted decimal like 10.77.0.20 (four numbers from 0 to 255, "
                                  "no leading zeros) or a host name");
    }
  }
  EXPECT_TRUE(CheckMachineAddress(std::string(63, 'a') + "." + std::string(63, 'b')).ok());
  EXPECT_FALSE(CheckMachineAddress(std::string(64, 'a')).ok());
  std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(61, 'd');  // 253 bytes
  EXPECT_TRUE(CheckMachineAddress(longest).ok());
  EXPECT_FALSE(CheckMachineAddress(longest + "i").ok());
}

// The companion speaks IPv4 only; an IPv6 address is told so, not taken
// for a bad name.
TEST(AddressTest, AnIpv6AddressIsToldIpv4Only) {
  for (const char* text : {"::1", "fe80::5a:1", "[::1]", "fe80::1%eth0", "2001:db8::7", "::ffff:10.77.0.20"}) {
    EXPECT_EQ(CheckMachineAddress(text).text(),
              std::string("invalid address \"") + text +
                  "\": IPv4 only: want dotted decimal like 10.77.0.20 (four numbers from 0 to 255, no leading "
                  "zeros) or a host name")
        << text;
  }
}

}  // namespace
}  // namespace ctl
