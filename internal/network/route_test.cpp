/*
 * Tests the parsing and the lookup apart. ParseRouteDatagram is fed datagrams built by hand,
 * whole, damaged or cut at every length, and needs no socket. RouteLookup is asked about real
 * routes laid out in a network namespace. Both tables render an outcome, facts or error, as one
 * string, so a single comparison covers every field.
 */
#include "internal/network/route.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <string>

#include "internal/testsupport/netlink_message.h"
#include "internal/testsupport/netns.h"

namespace network {
namespace {

using testsupport::netlink::Append;
using testsupport::netlink::Attr;
using testsupport::netlink::Bytes;
using testsupport::netlink::ErrorMessage;
using testsupport::netlink::Join;
using testsupport::netlink::Message;

// An RTM_NEWROUTE message laid out as the kernel sends it: the rtmsg first, then the attributes in
// the order given.
Bytes Route(uint32_t seq, uint8_t type, std::vector<Bytes> attributes) {
  Bytes body;
  rtmsg route{};
  route.rtm_family = AF_INET;
  route.rtm_dst_len = 32;
  route.rtm_type = type;
  Append(&body, route);
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  return Message(RTM_NEWROUTE, seq, body);
}

TEST(ParseRouteDatagramTest, ReadsTheReplyToItsOwnRequest) {
  // Integers in attributes are in host byte order; these bytes read as interface 3 on a
  // little-endian machine.
  const Bytes oif = Attr(RTA_OIF, {3, 0, 0, 0});
  const Bytes gateway = Attr(RTA_GATEWAY, {10, 77, 0, 9});
  // Each case is parsed as the reply to request 7, so messages numbered 6 must be passed over,
  // even an error. The last three are too short for, in turn, the rtmsg, the error code and the
  // message header.
  struct Case {
    const char* what;
    Bytes datagram;
    const char* result;  // "type gateway interface", "none" or the error
  } cases[] = {
      {"on the link", Route(7, RTN_UNICAST, {Attr(RTA_DST, {10, 77, 0, 20}), oif}), "1 0 3"},
      {"through a router", Route(7, RTN_UNICAST, {gateway, oif}), "1 1 3"},
      {"through a router of another family", Route(7, RTN_UNICAST, {Attr(RTA_VIA, {10, 0}), oif}), "1 1 3"},
      {"this machine", Route(7, RTN_LOCAL, {Attr(RTA_OIF, {1, 0, 0, 0})}), "2 0 1"},
      {"a broadcast", Route(7, RTN_BROADCAST, {oif}), "3 0 3"},
      {"no route", ErrorMessage(7, -ENETUNREACH), "network is unreachable"},
      {"an unreachable route", ErrorMessage(7, -EHOSTUNREACH), "no route to host"},
      {"another request's reply first", Join({ErrorMessage(6, -ENETUNREACH), Route(7, RTN_UNICAST, {oif})}), "1 0 3"},
      {"only another request's reply", Route(6, RTN_UNICAST, {oif}), "none"},
      {"empty", {}, "none"},
      {"reply cut short", Message(RTM_NEWROUTE, 7, Bytes(4, 0)), "malformed message"},
      {"error without its code", Message(NLMSG_ERROR, 7, {}), "malformed message"},
      {"header cut short", Bytes(10, 0), "malformed message"},
  };
  for (const Case& c : cases) {
    base::Result<std::optional<RouteFacts>> got = ParseRouteDatagram(c.datagram, 7);
    // The error is tested first, as value() may be used only on success. "1 0 3" reads as
    // RTN_UNICAST, no gateway, interface 3.
    std::string result = !got.ok()        ? got.error().text()
                         : !got.value() ? "none"
                                          : std::to_string(got.value()->type) + " " +
                                                std::to_string(got.value()->gateway) + " " +
                                                std::to_string(got.value()->interface);
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// Every prefix of a reply, copied to a heap block of exactly its size:
// under AddressSanitizer an overread shows.
TEST(ParseRouteDatagramTest, CutRepliesStayInBounds) {
  Bytes reply = Route(7, RTN_UNICAST, {Attr(RTA_GATEWAY, {10, 77, 0, 9}), Attr(RTA_OIF, {3, 0, 0, 0})});
  // The bound is inclusive, so the uncut reply is parsed too.
  for (size_t size = 0; size <= reply.size(); ++size) {
    // The extra byte in front puts the data at an odd address, so unaligned reads are tried as
    // well. The span still ends where the block ends, which is what exposes an overread.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::copy(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(size), copy.get() + 1);
    (void)ParseRouteDatagram(std::span<const uint8_t>(copy.get() + 1, size), 7);
  }
}

TEST(RouteLookupTest, AnswersAsTheKernelRoutes) {
  // Must come before the first lookup, which opens its socket in the namespace the thread is in at
  // that moment.
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::ShResult made = testsupport::Sh(
      "ip link add zrt0 type veth peer name zrt1 && ip addr add 10.77.0.1/24 dev zrt0"
      " && ip link set zrt0 up && ip link set zrt1 up"
      " && ip route add 10.80.0.0/16 via 10.77.0.9 && ip route add unreachable 10.90.0.0/16");
  ASSERT_EQ(made.status, 0) << made.output;
  // Indexes are the kernel's choice, so they are read once the links exist.
  const std::string link = std::to_string(if_nametoindex("zrt0"));
  const std::string lo = std::to_string(if_nametoindex("lo"));
  struct Case {
    const char* address;
    // Host byte order, as To() takes it: 0x0a4d0014 is 0a.4d.00.14, or 10.77.0.20.
    uint32_t value;
    std::string result;  // "type gateway interface on-link" or the error
  } cases[] = {
      {"10.77.0.20", 0x0a4d0014, "1 0 " + link + " on-link"},
      {"10.77.0.0", 0x0a4d0000, "1 0 " + link + " on-link"},
      {"10.80.1.1", 0x0a500101, "1 1 " + link + " -"},
      {"10.77.0.1", 0x0a4d0001, "2 0 " + lo + " -"},
      {"127.0.0.5", 0x7f000005, "2 0 " + lo + " -"},
      {"10.77.0.255", 0x0a4d00ff, "3 0 " + link + " -"},
      {"10.90.0.1", 0x0a5a0001, "route: no route to host"},
      {"192.0.2.1", 0xc0000201, "route: network is unreachable"},
      {"255.255.255.255", 0xffffffff, "route: network is unreachable"},  // no default route
  };
  RouteLookup lookup;  // one socket for every case
  for (const Case& c : cases) {
    base::Result<RouteFacts> got = lookup.To(c.value);
    std::string result = !got.ok() ? got.error().text()
                                   : std::to_string(got.value().type) + " " +
                                         std::to_string(got.value().gateway) + " " +
                                         std::to_string(got.value().interface) +
                                         (got.value().OnLink() ? " on-link" : " -");
    EXPECT_EQ(result, c.result) << c.address;
  }
  // With a default route the limited broadcast leaves through its interface.
  ASSERT_EQ(testsupport::Sh("ip route add default via 10.77.0.254").status, 0);
  // The same address was refused in the table; only the added default route changes the answer,
  // and the type must be broadcast rather than unicast through the router.
  base::Result<RouteFacts> all = lookup.To(0xffffffff);
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(all.value().type, RTN_BROADCAST);
}

}  // namespace
}  // namespace network
