// The public operations against real interfaces, each case in a namespace of
// its own, plus NormalizeMac.
#include "internal/network/interfaces.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/succeeded.h"

namespace network {
namespace {

// Falls back the same way as HostName in interfaces.cpp, so the expected DeviceName follows
// whatever machine runs the test.
std::string NodeName() {
  utsname names;
  return ::uname(&names) == 0 ? names.nodename : "";
}

// Each case builds interfaces with ip commands and checks both the primary adapter and the MAC
// list. In the veth cases the peer netv1 is expected first, as the list goes by index and not by
// name or place in the command. The primary's MAC is in upper case and the list's in lower case,
// so one address appears as 02:00:00:00:00:0A and as 02:00:00:00:00:0a.
TEST(InterfacesTest, Table) {
  struct Case {
    const char* what;
    const char* setup;
    const char* mac;  // null: expect "no suitable network interface found"
    const char* ip;
    const char* mask;
    std::vector<std::string> macs;
  } cases[] = {
      {"loopback only", "true", nullptr, "", "", {}},
      {"down interfaces are listed, never primary",
       "ip link add netv0 address 02:00:00:00:00:01 type veth peer name netv1 address 02:00:00:00:00:02"
       " && ip addr add 10.9.0.1/24 dev netv0",
       nullptr, "", "", {"02:00:00:00:00:02", "02:00:00:00:00:01"}},
      {"up without carrier, peer down",
       "ip link add netv0 address 02:00:00:00:00:01 type veth peer name netv1 address 02:00:00:00:00:02"
       " && ip link set netv0 up && ip addr add 10.9.0.1/24 dev netv0",
       "02:00:00:00:00:01", "10.9.0.1", "255.255.255.0", {"02:00:00:00:00:02", "02:00:00:00:00:01"}},
      {"IPv6-only interface passed over",
       "ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
       " && ip -6 addr add fd00::1/64 dev netbr0"
       " && ip link add netbr1 address 02:00:00:00:00:0b type bridge && ip link set netbr1 up"
       " && ip addr add 172.16.5.9/20 dev netbr1",
       "02:00:00:00:00:0B", "172.16.5.9", "255.255.240.0", {"02:00:00:00:00:0a", "02:00:00:00:00:0b"}},
      {"tun device is primary without MAC",
       "ip tuntap add mode tun name nettun0 && ip link set nettun0 up && ip addr add 10.8.0.1/24 dev nettun0",
       "", "10.8.0.1", "255.255.255.0", {}},
      {"point-to-point link gives the local end",
       "ip tuntap add mode tun name nettun0 && ip link set nettun0 up"
       " && ip addr add 10.8.0.1 peer 10.8.0.2/32 dev nettun0",
       "", "10.8.0.1", "255.255.255.255", {}},
      {"first address wins",
       "ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
       " && ip addr add 10.9.0.1/24 dev netbr0 && ip addr add 10.30.0.1/20 dev netbr0",
       "02:00:00:00:00:0A", "10.9.0.1", "255.255.255.0", {"02:00:00:00:00:0a"}},
      {"labelled alias belongs to its interface",
       "ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
       " && ip addr add 10.9.0.7/24 dev netbr0 label netbr0:1",
       "02:00:00:00:00:0A", "10.9.0.7", "255.255.255.0", {"02:00:00:00:00:0a"}},
      {"first interface by index wins",
       "ip tuntap add mode tun name nettun0 && ip link set nettun0 up && ip addr add 10.8.0.1/24 dev nettun0"
       " && ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
       " && ip addr add 10.9.0.1/24 dev netbr0",
       "", "10.8.0.1", "255.255.255.0", {"02:00:00:00:00:0a"}},
  };
  for (const Case& c : cases) {
    // A fresh namespace per case lets the cases reuse names such as netbr0 and keeps the host's
    // own interfaces out of the answers.
    testsupport::ScopedNetns netns;
    ASSERT_TRUE(netns.ok()) << netns.error();
    testsupport::ShResult setup = testsupport::Sh(c.setup);
    ASSERT_EQ(setup.status, 0) << c.what << ": " << setup.output;

    // No socket is passed: a NetlinkSocket kept across cases would go on reading the namespace of
    // the case that opened it.
    base::Result<InterfaceMetaData> got = GetDefaultAdapter();
    if (c.mac == nullptr) {
      EXPECT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().text(), "no suitable network interface found") << c.what;
    } else if (!got.ok()) {
      // Reports and goes on, so value() is not read from a failed result and the MAC check below
      // still runs.
      ADD_FAILURE() << c.what << ": " << got.error().text();
    } else {
      EXPECT_EQ(got.value().DeviceName, NodeName()) << c.what;
      EXPECT_EQ(got.value().MacAddress, c.mac) << c.what;
      EXPECT_EQ(got.value().IpAddress, c.ip) << c.what;
      EXPECT_EQ(got.value().SubnetMask, c.mask) << c.what;
    }
    EXPECT_EQ(GetAllMacAddresses(), c.macs) << c.what;
  }
}

// Each thread has its own receive buffer; a shared one would mix answers.
TEST(InterfacesTest, ManyThreadsAtOnce) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::ShResult setup = testsupport::Sh(
      "ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
      " && ip addr add 10.9.0.1/24 dev netbr0");
  ASSERT_EQ(setup.status, 0) << setup.output;
  // The threads only count mismatches; the assertion comes after the joins. Four threads of 200
  // rounds make 800 adapter queries and 800 MAC lists.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // A new thread starts in its creator's network namespace, so these see netbr0 only because
    // netns was entered first.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        base::Result<InterfaceMetaData> got = GetDefaultAdapter();
        if (!got.ok() || got.value().IpAddress != "10.9.0.1" || got.value().MacAddress != "02:00:00:00:00:0A") ++wrong;
        if (GetAllMacAddresses() != std::vector<std::string>{"02:00:00:00:00:0a"}) ++wrong;
      }
    });
  }
  // Joined before wrong is read and before netns goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A kept socket is reused, but every call still reads the kernel afresh.
TEST(InterfacesTest, KeptSocketSeesEachChange) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  NetlinkSocket netlink;
  // The reading works and only the choice fails, so the socket stays open. It goes on numbering
  // its dumps: 1 and 2 here for links and addresses, 3 for the MAC list, 4 and 5 for the second
  // query and 6 for the last list.
  EXPECT_FALSE(GetDefaultAdapter(netlink).ok());
  EXPECT_EQ(GetAllMacAddresses(netlink), std::vector<std::string>{});
  testsupport::ShResult setup = testsupport::Sh(
      "ip link add netbr0 address 02:00:00:00:00:0a type bridge && ip link set netbr0 up"
      " && ip addr add 10.9.0.1/24 dev netbr0");
  ASSERT_EQ(setup.status, 0) << setup.output;
  base::Result<InterfaceMetaData> got = GetDefaultAdapter(netlink);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value().IpAddress, "10.9.0.1");
  EXPECT_EQ(GetAllMacAddresses(netlink), std::vector<std::string>{"02:00:00:00:00:0a"});
}

// With no descriptor left the socket cannot be opened: the query fails with
// the cause and the MAC list is empty.
TEST(InterfacesTest, UnreadableInterfaces) {
  // dup returns the lowest free number, which is then given back. With descriptors 0 to 4 open it
  // is 5, and a soft limit of 5 allows only numbers below 5, so the next socket call fails.
  int lowest_free = ::dup(0);
  ASSERT_TRUE(testsupport::Succeeded(lowest_free));
  ::close(lowest_free);
  rlimit original;
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &original)));
  // Only the soft limit is lowered; the untouched hard limit lets the test raise it again without
  // privileges.
  rlimit none_left = original;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &none_left)));
  // Both results are taken before either is asserted, because a failed assertion would return with
  // the limit still lowered.
  base::Result<InterfaceMetaData> got = GetDefaultAdapter();
  std::vector<std::string> macs = GetAllMacAddresses();
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &original)));
  ASSERT_FALSE(got.ok());
  // The text names the layers from the outside in: netlinkrib from ReadInterfaceFacts, then the
  // failing call, then its errno. GetDefaultAdapter adds nothing.
  EXPECT_EQ(got.error().text(), "netlinkrib: socket: too many open files");
  EXPECT_TRUE(macs.empty());
}

// Each character is mapped by itself, so the length stays: aA-Bb:cc-DD gives aa:bb:cc:dd, and text
// already in that form comes back unchanged.
TEST(NormalizeMacTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"", ""},
      {"aA-Bb:cc-DD", "aa:bb:cc:dd"},
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      // Nothing is validated: other separators, digits and length stay.
      {"AABB.CCDD.EEFF", "aabb.ccdd.eeff"},
      {"--G-", "::g:"},
      {"XYZ 01", "xyz 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeMac(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace network
