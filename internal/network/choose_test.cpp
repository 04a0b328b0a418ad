/*
 * Checks the pure choice and text functions on hand-built facts, so no kernel or real interface is
 * involved. V4 and V6 build addresses, and Iface joins them with flags and hardware bytes into an
 * interface. The tests feed lists of these in and compare the resulting texts.
 */
#include "internal/network/choose.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace network {
namespace {

AddressFacts V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix_length) {
  AddressFacts f;
  f.family = AF_INET;
  // Assigning four values zero-fills the rest of the array, so only the first four bytes carry the
  // address.
  f.bytes = {a, b, c, d};
  f.prefix_length = prefix_length;
  return f;
}

AddressFacts V6(std::array<uint8_t, 16> bytes, int prefix_length) {
  AddressFacts f;
  f.family = AF_INET6;
  f.bytes = bytes;
  f.prefix_length = prefix_length;
  return f;
}

// fe80::1 fails the mapped-prefix comparison at its first byte, so a search passes over it to the
// next address or interface.
const AddressFacts kLinkLocal = V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64);
const AddressFacts kMapped = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}, 120);
// Not mapped: the compatible form ::a.b.c.d lacks the two 0xff bytes.
const AddressFacts kCompatible = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3}, 96);
// Holds leading zeros and hex letters, so a lost zero or the wrong letter case shows up in the
// compared text.
const std::vector<uint8_t> kMac = {0x02, 0x00, 0x0a, 0xbc, 0xde, 0xf1};

enum Flags { kDown = 0, kUp = 1, kLoopback = 2 };

InterfaceFacts Iface(int index, int flags, std::vector<uint8_t> hardware, std::vector<AddressFacts> addresses) {
  InterfaceFacts f;
  f.index = index;
  f.name = "if" + std::to_string(index);
  f.up = (flags & kUp) != 0;
  f.loopback = (flags & kLoopback) != 0;
  f.hardware = std::move(hardware);
  f.addresses = std::move(addresses);
  return f;
}

// Up and holding an IPv4 address, so the loopback flag alone keeps it from being chosen as the
// adapter.
InterfaceFacts Loopback() { return Iface(1, kUp | kLoopback, {}, {V4(127, 0, 0, 1, 8), V6({}, 128)}); }

TEST(ChooseDefaultAdapterTest, Table) {
  struct Case {
    const char* what;
    std::vector<InterfaceFacts> facts;
    const char* mac;  // null: expect "no suitable network interface found"
    const char* ip;
    const char* mask;
  } cases[] = {
      {"nothing at all", {}, nullptr, "", ""},
      {"loopback only", {Loopback()}, nullptr, "", ""},
      {"loopback flag wins over a routable address",
       {Iface(1, kUp | kLoopback, {}, {V4(10, 0, 0, 1, 24)})}, nullptr, "", ""},
      {"down interface with MAC and IPv4 is never primary",
       {Loopback(), Iface(2, kDown, kMac, {V4(10, 0, 0, 1, 24)})}, nullptr, "", ""},
      {"down one passed over for a later up one",
       {Loopback(), Iface(2, kDown, kMac, {V4(10, 0, 0, 1, 24)}), Iface(3, kUp, {1, 2, 3, 4, 5, 6}, {V4(10, 0, 1, 1, 24)})},
       "01:02:03:04:05:06", "10.0.1.1", "255.255.255.0"},
      {"IPv6-only interface passed over",
       {Loopback(), Iface(2, kUp, kMac, {kLinkLocal}), Iface(3, kUp, {}, {V4(192, 168, 1, 20, 20)})},
       "", "192.168.1.20", "255.255.240.0"},
      {"no hardware address gives an empty MAC", {Iface(4, kUp, {}, {V4(10, 8, 0, 1, 32)})}, "", "10.8.0.1",
       "255.255.255.255"},
      {"MAC in upper case", {Iface(2, kUp, kMac, {V4(10, 0, 0, 1, 24)})}, "02:00:0A:BC:DE:F1", "10.0.0.1",
       "255.255.255.0"},
      {"first IPv4 address wins", {Iface(2, kUp, kMac, {V4(10, 0, 0, 1, 24), V4(10, 0, 0, 2, 16)})},
       "02:00:0A:BC:DE:F1", "10.0.0.1", "255.255.255.0"},
      {"IPv6 before IPv4 on one interface", {Iface(2, kUp, kMac, {kLinkLocal, V4(10, 0, 0, 1, 8)})},
       "02:00:0A:BC:DE:F1", "10.0.0.1", "255.0.0.0"},
      {"first interface in the given order wins",
       {Iface(2, kUp, {}, {V4(10, 0, 0, 2, 24)}), Iface(3, kUp, kMac, {V4(10, 0, 0, 3, 24)})}, "", "10.0.0.2",
       "255.255.255.0"},
      {"IPv4-mapped IPv6 counts as IPv4", {Iface(2, kUp, kMac, {kLinkLocal, kMapped})}, "02:00:0A:BC:DE:F1",
       "10.1.2.3", "255.255.255.255"},
      {"IPv4-compatible IPv6 does not", {Iface(2, kUp, kMac, {kCompatible})}, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    base::Result<InterfaceMetaData> got = ChooseDefaultAdapter(c.facts, "host-a");
    // Null and empty differ here: null expects an error, while "" expects success with an
    // interface that has no hardware address.
    if (c.mac == nullptr) {
      // An assertion rather than an expectation, so that error() below is read only on a failed
      // result; the one further down guards value() in the same way.
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().text(), "no suitable network interface found") << c.what;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
    EXPECT_EQ(got.value().DeviceName, "host-a") << c.what;
    EXPECT_EQ(got.value().MacAddress, c.mac) << c.what;
    EXPECT_EQ(got.value().IpAddress, c.ip) << c.what;
    EXPECT_EQ(got.value().SubnetMask, c.mask) << c.what;
  }
}

TEST(ChooseDefaultAdapterTest, EmptyHostNameIsNoError) {
  // The host name is only copied through and plays no part in the choice, so an empty one still
  // gives an adapter.
  base::Result<InterfaceMetaData> got = ChooseDefaultAdapter({Iface(2, kUp, {}, {V4(10, 0, 0, 1, 24)})}, "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().DeviceName, "");
}

TEST(MaskTextTest, Table) {
  struct Case {
    int prefix_length;
    const char* text;
  } cases[] = {
      {0, "0.0.0.0"},       {1, "128.0.0.0"},         {8, "255.0.0.0"},         {20, "255.255.240.0"},
      {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"},
      // A mapped address's prefix counts over 128 bits; only the first 32 show.
      {120, "255.255.255.255"}, {-1, "0.0.0.0"},
  };
  // For 20 the four bytes take 8, 8, 4 and 0 bits, giving 255, 255, 240 and 0; -1 is clamped to 0
  // before the split.
  for (const Case& c : cases) EXPECT_EQ(MaskText(c.prefix_length), c.text) << c.prefix_length;
}

TEST(MacTextTest, TwoLowerCaseDigitsPerByteAnyLength) {
  EXPECT_EQ(MacText({}), "");
  std::vector<uint8_t> one = {0x0a};
  EXPECT_EQ(MacText(one), "0a");
  EXPECT_EQ(MacText(kMac), "02:00:0a:bc:de:f1");
  // 0 and 1 need a leading zero, and 0x01 beside 0x10 shows that the high digit comes first.
  std::vector<uint8_t> eight = {0xff, 0, 1, 0x10, 0xab, 0xcd, 0xef, 0x99};
  EXPECT_EQ(MacText(eight), "ff:00:01:10:ab:cd:ef:99");
}

TEST(CollectMacAddressesTest, EveryNonLoopbackHardwareAddressInOrder) {
  std::vector<InterfaceFacts> facts = {
      Iface(1, kUp | kLoopback, {0, 0, 0, 0, 0, 1}, {}),  // even a loopback with an address is left out
      Iface(2, kDown, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {}),
      Iface(3, kUp, {}, {V4(10, 0, 0, 1, 24)}),
      Iface(4, kUp, kMac, {}),
      Iface(5, kDown, kMac, {}),  // a bond's slaves share one MAC: kept twice
      Iface(6, kUp, {0xa0, 0, 2, 0x20, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}),
  };
  // Interfaces 2, 4, 5 and 6 remain: 1 is loopback and 3 has no hardware bytes. The last text
  // comes from 20 bytes, as no length is assumed.
  std::vector<std::string> want = {"aa:bb:cc:dd:ee:ff", "02:00:0a:bc:de:f1", "02:00:0a:bc:de:f1",
                                   "a0:00:02:20:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01"};
  EXPECT_EQ(CollectMacAddresses(facts), want);
  EXPECT_TRUE(CollectMacAddresses({Loopback()}).empty());
}

}  // namespace
}  // namespace network
