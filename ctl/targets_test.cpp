/*
 * Checks parsing, network selection, host listing and broadcast lookup on values built by hand, so
 * the machine's real interfaces play no part. Interface and V4 make the facts, and results are
 * mostly compared as dotted text. The later tests also write their addresses through ParseNetwork
 * and read them through AddressText or NetworkText, so a break in those shows up in several tests
 * at once.
 */
#include "ctl/targets.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(TargetsTest, ParsesNetworksAndDropsHostBits) {
  struct Case {
    const char* text;
    const char* network;
  };
  // The /31 case clears only the last bit, turning .9 into .8, and the /0 case covers the mask
  // that a shift cannot make.
  const Case cases[] = {
      {"192.168.1.0/24", "192.168.1.0/24"}, {"192.168.1.77/24", "192.168.1.0/24"},
      {"10.1.255.255/16", "10.1.0.0/16"},   {"10.0.0.9/32", "10.0.0.9/32"},
      {"10.0.0.9/31", "10.0.0.8/31"},       {"255.255.255.255/0", "0.0.0.0/0"},
  };
  for (const Case& c : cases) {
    base::Result<Ipv4Network> got = ParseNetwork(c.text);
    // ASSERT rather than EXPECT, so that value() is not reached on an error.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(NetworkText(got.value()), c.network) << c.text;
  }
  // The signs fail the digit check, "08" the leading-zero check, and "24/1" the length check,
  // since the split is at the first slash.
  for (const char* bad : {"", "/24", "10.0.0.0/", "10.0.0.0", "10.0.0.0/-1", "10.0.0.0/+8", "10.0.0.0/08",
                          "10.0.0.0/24/1", "010.0.0.0/24", "10.0.0.256/24", "::1/128", "10.0.0.0 /24"}) {
    EXPECT_FALSE(ParseNetwork(bad).ok()) << bad;
  }
}

TEST(TargetsTest, HostAddressesLeaveOutNetworkAndBroadcastAndRepeats) {
  // Takes value() unchecked, so the texts passed in must be valid networks.
  auto hosts = [](std::vector<const char*> texts) {
    std::vector<Ipv4Network> networks;
    for (const char* text : texts) networks.push_back(ParseNetwork(text).value());
    std::vector<std::string> out;
    for (uint32_t address : HostAddresses(networks)) out.push_back(AddressText(address));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(hosts({"10.0.0.0/30"}), (V{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(hosts({"10.0.0.4/31"}), (V{"10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ(hosts({"10.0.0.9/32"}), (V{"10.0.0.9"}));
  // Sorted across networks, an address in two of them listed once.
  EXPECT_EQ(hosts({"10.0.1.0/30", "10.0.0.0/30", "10.0.1.2/32"}),
            (V{"10.0.0.1", "10.0.0.2", "10.0.1.1", "10.0.1.2"}));
  EXPECT_EQ(HostAddresses({ParseNetwork("10.0.0.0/24").value()}).size(), 254u);
  // 65536 addresses less two: the longest list one network gives at kWidestPrefix.
  EXPECT_EQ(HostAddresses({ParseNetwork("10.0.0.0/16").value()}).size(), 65534u);
}

// Does not set the index; a test that looks interfaces up by index must assign it afterwards.
network::InterfaceFacts Interface(const char* name, bool up, bool loopback,
                                  std::vector<network::AddressFacts> addresses) {
  network::InterfaceFacts facts;
  facts.name = name;
  facts.up = up;
  facts.loopback = loopback;
  facts.addresses = std::move(addresses);
  return facts;
}

// The octets go in as written, highest first, which is the order Ipv4Of reads them in.
network::AddressFacts V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  network::AddressFacts address;
  address.family = AF_INET;
  address.bytes = {a, b, c, d};
  address.prefix_length = prefix;
  return address;
}

TEST(TargetsTest, OwnNetworksComeFromUpNonLoopbackIpv4Addresses) {
  network::AddressFacts v6;
  v6.family = AF_INET6;
  v6.bytes = {0xfe, 0x80};
  v6.prefix_length = 64;
  std::vector<network::InterfaceFacts> facts = {
      Interface("lo", true, true, {V4(127, 0, 0, 1, 8)}),
      Interface("eth0", true, false, {V4(192, 168, 1, 20, 24), v6, V4(10, 5, 0, 1, 16)}),
      Interface("eth1", false, false, {V4(172, 16, 0, 1, 24)}),  // down
      Interface("br0", true, false, {V4(192, 168, 1, 21, 24), V4(10, 0, 0, 1, 8)}),
  };
  std::vector<std::string> got;
  for (const Ipv4Network& network : NetworksOf(facts)) got.push_back(NetworkText(network));
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.0/24", "10.5.0.0/16", "10.0.0.0/8"}));
}

TEST(TargetsTest, BroadcastOnTheInterfaceNetworkThatHoldsTheAddress) {
  std::vector<network::InterfaceFacts> facts = {
      Interface("eth0", true, false, {V4(192, 168, 1, 20, 24), V4(10, 5, 0, 1, 16)}),
      Interface("eth1", true, false, {V4(10, 77, 0, 1, 30), V4(10, 78, 0, 1, 31)}),
  };
  facts[0].index = 2;
  facts[1].index = 3;
  struct Case {
    int index;
    const char* address;
    const char* broadcast;  // "" for none
  } cases[] = {
      {2, "192.168.1.77", "192.168.1.255"}, {2, "10.5.3.4", "10.5.255.255"},
      {3, "10.77.0.2", "10.77.0.3"},        {3, "10.78.0.0", ""},  // a /31 has none
      {3, "192.168.1.77", ""},              {4, "192.168.1.77", ""},
  };
  // The last two cases ask for an address that sits on another interface, and for an index that no
  // interface has.
  for (const Case& c : cases) {
    // A /32 masks nothing away, so the parsed base is the address itself.
    std::optional<uint32_t> got = BroadcastOn(facts, c.index, ParseNetwork(std::string(c.address) + "/32").value().base);
    EXPECT_EQ(got ? AddressText(*got) : "", c.broadcast) << c.index << " " << c.address;
  }
}

}  // namespace
}  // namespace ctl
