// The link details: the parser over built messages, the reading against
// interfaces a namespace of the test's own holds.
#include "internal/network/link.h"

// net/if.h before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <string.h>

#include "internal/testsupport/netlink_message.h"
#include "internal/testsupport/netns.h"

namespace network {
namespace {

using testsupport::netlink::Attr;
using testsupport::netlink::Bytes;

// Interface 3 of the given type, as the kernel answers a request for it.
Bytes Link(uint32_t seq, uint16_t arphrd, const std::vector<Bytes>& attributes) {
  return testsupport::netlink::Link(seq, 3, arphrd, 0, attributes);
}

TEST(LinkTest, ParsesKindAndPermanentAddress) {
  const Bytes mac = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
  Bytes info = Attr(IFLA_LINKINFO, Attr(IFLA_INFO_KIND, Bytes{'b', 'r', 'i', 'd', 'g', 'e', 0}));
  auto got = ParseLinkDatagram(Link(5, ARPHRD_ETHER, {Attr(IFLA_MTU, Bytes(4, 1)), info,
                                                      Attr(IFLA_PERM_ADDRESS, mac)}), 5);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(got.value()->type, ARPHRD_ETHER);
  EXPECT_EQ(got.value()->kind, "bridge");
  EXPECT_EQ(got.value()->permanent, mac);

  // Another request's reply is not this one's; a refusal is an error.
  auto other = ParseLinkDatagram(Link(4, ARPHRD_ETHER, {}), 5);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other.value().has_value());
  auto refused = ParseLinkDatagram(testsupport::netlink::ErrorMessage(5, -ENODEV), 5);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no such device");
  Bytes cut = Link(5, ARPHRD_ETHER, {});
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(ParseLinkDatagram(cut, 5).ok());
}

TEST(LinkTest, ReadsTheKernelsInterfaces) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::ShResult setup = testsupport::Sh(
      "ip link add linkv0 address 02:00:00:00:00:01 type veth peer name linkv1"
      " && ip link add linkbr0 type bridge && ip tuntap add mode tun name linktun0");
  ASSERT_EQ(setup.status, 0) << setup.output;
  struct Case {
    const char* name;
    int type;
    const char* kind;
  } cases[] = {
      {"linkv0", ARPHRD_ETHER, "veth"},
      {"linkbr0", ARPHRD_ETHER, "bridge"},
      {"linktun0", ARPHRD_NONE, "tun"},
      {"lo", ARPHRD_LOOPBACK, ""},
  };
  for (const Case& c : cases) {
    auto got = ReadLinkDetails(static_cast<int>(if_nametoindex(c.name)));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got.value().type, c.type) << c.name;
    EXPECT_EQ(got.value().kind, c.kind) << c.name;
    EXPECT_TRUE(got.value().permanent.empty()) << c.name;  // made, not built with one
  }
  auto gone = ReadLinkDetails(99999);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text(), "link: no such device");
}

}  // namespace
}  // namespace network
