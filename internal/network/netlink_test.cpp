// The reading against real interfaces, each test in a namespace of its own.
#include "internal/network/netlink.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "internal/testsupport/netns.h"

namespace network {
namespace {

// gtest builds a new fixture object for each test, so no interface made by one test is seen by the
// next.
class ReadInterfaceFactsTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no `ip` command is issued
  // without the namespace in place.
  void SetUp() override { ASSERT_TRUE(netns_.ok()) << netns_.error(); }

  static void Run(const std::string& command) {
    testsupport::ShResult result = testsupport::Sh(command);
    // ASSERT leaves only this function, not the test that called it; after a failed command the
    // test goes on, already marked as failed.
    ASSERT_EQ(result.status, 0) << command << ": " << result.output;
  }

  static std::vector<InterfaceFacts> Read(FactsScope scope) { return Checked(ReadInterfaceFacts(scope)); }
  static std::vector<InterfaceFacts> Read(NetlinkSocket& socket, FactsScope scope) {
    return Checked(ReadInterfaceFacts(socket, scope));
  }

  // Turns an error into a failed expectation and an empty list, so callers never take value() of
  // an error.
  static std::vector<InterfaceFacts> Checked(const base::Result<std::vector<InterfaceFacts>>& facts) {
    EXPECT_TRUE(facts.ok()) << facts.error().text();
    return facts.ok() ? facts.value() : std::vector<InterfaceFacts>();
  }

  // The pointer aims into `facts`, so the caller must keep that vector alive and unchanged; null
  // when no interface has the name.
  static const InterfaceFacts* Named(const std::vector<InterfaceFacts>& facts, const std::string& name) {
    auto at = std::find_if(facts.begin(), facts.end(), [&](const InterfaceFacts& f) { return f.name == name; });
    return at == facts.end() ? nullptr : &*at;
  }

  static std::string Ipv4(const AddressFacts& a) {
    if (a.family != AF_INET) return "not ipv4";
    return std::to_string(a.bytes[0]) + "." + std::to_string(a.bytes[1]) + "." + std::to_string(a.bytes[2]) + "." +
           std::to_string(a.bytes[3]) + "/" + std::to_string(a.prefix_length);
  }

 private:
  testsupport::ScopedNetns netns_;
};

TEST_F(ReadInterfaceFactsTest, LoopbackHasFlagsAndAddressesButNoMac) {
  std::vector<InterfaceFacts> facts = Read(FactsScope::kLinksAndAddresses);
  // A new namespace holds lo alone. The kernel gives lo its two addresses when it comes up, so
  // this test needs a namespace whose lo is already up.
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].name, "lo");
  EXPECT_TRUE(facts[0].up && facts[0].loopback);
  EXPECT_TRUE(facts[0].hardware.empty());
  ASSERT_EQ(facts[0].addresses.size(), 2u);
  EXPECT_EQ(Ipv4(facts[0].addresses[0]), "127.0.0.1/8");
  EXPECT_EQ(facts[0].addresses[1].family, AF_INET6);
  EXPECT_EQ(facts[0].addresses[1].prefix_length, 128);
}

TEST_F(ReadInterfaceFactsTest, AddressesByIndexIpv4FirstLocalEnd) {
  Run("ip link add netv0 address 02:00:00:00:00:01 type veth peer name netv1 address 02:00:00:00:00:02"
      " && ip -6 addr add fd00::1/64 dev netv0"
      " && ip addr add 10.9.0.1/24 dev netv0 && ip addr add 10.9.0.7/24 dev netv0 label netv0:1"
      " && ip addr add 10.10.0.1/16 dev netv0"
      " && ip tuntap add mode tun name nettun0 && ip addr add 10.8.0.1 peer 10.8.0.2/32 dev nettun0");
  std::vector<InterfaceFacts> facts = Read(FactsScope::kLinksAndAddresses);
  ASSERT_TRUE(std::is_sorted(facts.begin(), facts.end(),
                             [](const InterfaceFacts& a, const InterfaceFacts& b) { return a.index < b.index; }));
  const InterfaceFacts* v0 = Named(facts, "netv0");
  const InterfaceFacts* tun = Named(facts, "nettun0");
  ASSERT_TRUE(v0 != nullptr && tun != nullptr && Named(facts, "netv1") != nullptr);
  EXPECT_EQ(v0->hardware, (std::vector<uint8_t>{2, 0, 0, 0, 0, 1}));
  // netv0 is never set up, so the kernel adds no link-local IPv6 address and the count below stays
  // at the four added by hand.
  EXPECT_FALSE(v0->up);
  // Primaries in the order added, the labelled secondary after them, IPv6 last.
  ASSERT_EQ(v0->addresses.size(), 4u);
  EXPECT_EQ(Ipv4(v0->addresses[0]), "10.9.0.1/24");
  EXPECT_EQ(Ipv4(v0->addresses[1]), "10.10.0.1/16");
  EXPECT_EQ(Ipv4(v0->addresses[2]), "10.9.0.7/24");
  EXPECT_EQ(v0->addresses[3].family, AF_INET6);
  EXPECT_TRUE(tun->hardware.empty());
  ASSERT_EQ(tun->addresses.size(), 1u);
  EXPECT_EQ(Ipv4(tun->addresses[0]), "10.8.0.1/32");
}

TEST_F(ReadInterfaceFactsTest, LinksScopeSkipsAddresses) {
  // The bridge is given an address on purpose: without one, an empty list would not show that the
  // scope skipped it.
  Run("ip link add netbr0 address 02:00:00:00:00:03 type bridge && ip addr add 10.9.0.1/24 dev netbr0");
  std::vector<InterfaceFacts> facts = Read(FactsScope::kLinks);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[1].name, "netbr0");
  EXPECT_EQ(facts[1].hardware, (std::vector<uint8_t>{2, 0, 0, 0, 0, 3}));
  EXPECT_TRUE(facts[0].addresses.empty() && facts[1].addresses.empty());
}

// Enough interfaces and addresses that both dumps span several datagrams.
TEST_F(ReadInterfaceFactsTest, ManyInterfacesAllRead) {
  constexpr int kBridges = 100;
  constexpr int kAddresses = 5;
  std::string batch;
  for (int i = 0; i < kBridges; ++i) {
    std::string name = "netbr" + std::to_string(i);
    batch += "link add " + name + " type bridge\n";
    for (int j = 0; j < kAddresses; ++j) {
      batch += "addr add 10." + std::to_string(j) + "." + std::to_string(i) + ".1/24 dev " + name + "\n";
    }
  }
  // One `ip` process makes everything; the quoted 'EOF' keeps the shell from expanding the batch.
  Run("ip -batch - <<'EOF'\n" + batch + "EOF");
  std::vector<InterfaceFacts> facts = Read(FactsScope::kLinksAndAddresses);
  ASSERT_EQ(facts.size(), kBridges + 1u);
  // Starts at 1 because lo, with the lowest index, is at 0. The strict comparison also catches an
  // interface reported twice.
  for (size_t i = 1; i < facts.size(); ++i) {
    EXPECT_LT(facts[i - 1].index, facts[i].index);
    // Drops "netbr": "netbr42" leaves "42", the third octet of that bridge's addresses.
    std::string n = facts[i].name.substr(5);
    ASSERT_EQ(facts[i].addresses.size(), size_t{kAddresses}) << facts[i].name;
    for (int j = 0; j < kAddresses; ++j) {
      EXPECT_EQ(Ipv4(facts[i].addresses[j]), "10." + std::to_string(j) + "." + n + ".1/24");
    }
  }
}

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// at each call, so only differences between two counts mean anything.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr) ++count;
  if (dir != nullptr) closedir(dir);
  return count;
}

TEST_F(ReadInterfaceFactsTest, EveryCallClosesItsSocket) {
  int before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(Read(FactsScope::kLinksAndAddresses).empty());
  EXPECT_EQ(OpenDescriptors(), before);
}

// A kept socket is one descriptor for many calls, each reading the kernel
// afresh, and goes with its keeper.
TEST_F(ReadInterfaceFactsTest, KeptSocketReusedButNothingElseKept) {
  int before = OpenDescriptors();
  {
    // The inner block ends the socket's life before the last count.
    NetlinkSocket keep;
    for (int i = 0; i < 3; ++i) {
      // Each round adds a bridge, so an answer kept from the round before would be one interface
      // short: round 0 expects lo and netbr0, round 2 expects four.
      Run("ip link add netbr" + std::to_string(i) + " type bridge");
      // Alternating scopes on one socket would show replies of one request left over for the next.
      std::vector<InterfaceFacts> facts =
          Read(keep, i % 2 == 0 ? FactsScope::kLinksAndAddresses : FactsScope::kLinks);
      ASSERT_EQ(facts.size(), i + 2u);
      EXPECT_EQ(facts.back().name, "netbr" + std::to_string(i));
      EXPECT_EQ(OpenDescriptors(), before + 1);
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace network
