/*
 * Feeds ParseDumpDatagram hand-built rtnetlink messages, so no socket or namespace is needed.
 * Link, Address, Done and Message each build one message, Join puts several into one datagram, and
 * Parse runs them under sequence number 7, which the messages carry too unless a case is about
 * foreign ones. The tests go from single attributes through whole dumps to damaged input, where
 * only staying in bounds counts.
 */
#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>

#include <random>

#include "internal/network/netlink.h"
#include "internal/testsupport/netlink_message.h"

namespace network {
namespace {

using testsupport::netlink::Append;
using testsupport::netlink::Attr;
using testsupport::netlink::Bytes;
using testsupport::netlink::Join;
using testsupport::netlink::Link;
using testsupport::netlink::Message;

// Keeps the terminating zero, as the kernel sends strings: v0 becomes three bytes.
Bytes Text(const char* s) { return Bytes(s, s + strlen(s) + 1); }

// The fixed ifaddrmsg comes first, then the attributes in the order given, which lets a case put
// IFA_LOCAL before IFA_ADDRESS.
Bytes Address(uint32_t seq, uint8_t family, uint8_t prefix, int index, std::vector<Bytes> attributes) {
  Bytes body;
  Append(&body, ifaddrmsg{family, prefix, 0, RT_SCOPE_UNIVERSE, static_cast<uint32_t>(index)});
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  return Message(RTM_NEWADDR, seq, body);
}

// A DONE message carries an errno: 0 ends a good dump, a negative one a failed dump.
Bytes Done(uint32_t seq, int32_t error) { return testsupport::netlink::CodeMessage(NLMSG_DONE, seq, error); }

base::Result<bool> Parse(const Bytes& datagram, std::vector<InterfaceFacts>* facts, uint32_t seq = 7) {
  return ParseDumpDatagram(datagram, seq, facts);
}

// ParseLink keeps IFLA_ADDRESS as hardware unless the link type is a tunnel or the bytes are all
// zero. The length is not judged: InfiniBand's 20 bytes are kept whole.
TEST(ParseDumpDatagramTest, HardwareAddressOnlyWhenItIsAMac) {
  const Bytes mac = {0x02, 0, 0, 0, 0, 0x01};
  const Bytes ip = {10, 0, 0, 1};
  struct Case {
    uint16_t arphrd;
    std::vector<Bytes> attributes;
    Bytes want;
  } cases[] = {
      {ARPHRD_ETHER, {Attr(IFLA_ADDRESS, mac)}, mac},
      {ARPHRD_ETHER, {Attr(IFLA_ADDRESS, Bytes(6, 0))}, {}},
      {ARPHRD_LOOPBACK, {Attr(IFLA_ADDRESS, Bytes(6, 0))}, {}},
      {ARPHRD_NONE, {}, {}},
      {ARPHRD_TUNNEL, {Attr(IFLA_ADDRESS, ip)}, {}},
      {ARPHRD_TUNNEL6, {Attr(IFLA_ADDRESS, Bytes(16, 1))}, {}},
      {ARPHRD_SIT, {Attr(IFLA_ADDRESS, ip)}, {}},
      {ARPHRD_IPGRE, {Attr(IFLA_ADDRESS, ip)}, {}},
      {ARPHRD_IP6GRE, {Attr(IFLA_ADDRESS, Bytes(16, 1))}, {}},
      {ARPHRD_INFINIBAND, {Attr(IFLA_ADDRESS, Bytes(20, 0xab))}, Bytes(20, 0xab)},
      // Attribute flag bits do not hide the type.
      {ARPHRD_ETHER, {Attr(IFLA_ADDRESS | NLA_F_NESTED, mac)}, mac},
  };
  for (const Case& c : cases) {
    std::vector<InterfaceFacts> facts;
    ASSERT_TRUE(Parse(Link(7, 3, c.arphrd, IFF_UP, c.attributes), &facts).ok());
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].hardware, c.want) << "arphrd " << c.arphrd;
  }
}

TEST(ParseDumpDatagramTest, LinksKeptSortedWithNameAndFlags) {
  std::vector<InterfaceFacts> facts;
  // Indexes arrive as 5, 1, 3 and must come out as 1, 3, 5, because the parser finds an interface
  // by binary search.
  Bytes datagram = Join({Link(7, 5, ARPHRD_ETHER, IFF_UP | IFF_BROADCAST, {Attr(IFLA_IFNAME, Text("v0"))}),
                         Link(7, 1, ARPHRD_LOOPBACK, IFF_UP | IFF_LOOPBACK, {Attr(IFLA_IFNAME, Text("lo"))}),
                         Link(7, 3, ARPHRD_ETHER, 0, {Attr(IFLA_IFNAME, Text("v1"))})});
  base::Result<bool> done = Parse(datagram, &facts);
  ASSERT_TRUE(done.ok());
  // There is no DONE in the datagram, so the dump is not complete yet.
  EXPECT_FALSE(done.value());
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].name, "lo");
  EXPECT_TRUE(facts[0].up && facts[0].loopback);
  EXPECT_EQ(facts[1].name, "v1");
  EXPECT_FALSE(facts[1].up || facts[1].loopback);
  EXPECT_EQ(facts[2].name, "v0");
  EXPECT_TRUE(facts[2].up && !facts[2].loopback);
  // The same index again updates the entry instead of adding one.
  ASSERT_TRUE(Parse(Link(7, 3, ARPHRD_ETHER, IFF_UP, {Attr(IFLA_IFNAME, Text("v1"))}), &facts).ok());
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_TRUE(facts[1].up);
}

TEST(ParseDumpDatagramTest, AddressesGoToTheirInterfaceByIndex) {
  std::vector<InterfaceFacts> facts;
  // The links must be folded in first, as addresses of unknown interfaces are dropped. Index 2
  // becomes facts[0] and index 4 facts[1].
  ASSERT_TRUE(Parse(Join({Link(7, 2, ARPHRD_ETHER, IFF_UP, {}), Link(7, 4, ARPHRD_NONE, IFF_UP, {})}), &facts).ok());
  Bytes peer = {10, 8, 0, 2}, local = {10, 8, 0, 1};
  Bytes v6(16, 0);
  v6[0] = 0xfe;
  v6[1] = 0x80;
  // Of the seven addresses four are kept: three for interface 2 and one for interface 4. The other
  // three are skipped without an error, so one odd message does not fail the dump.
  Bytes datagram = Join({
      Address(7, AF_INET, 24, 2, {Attr(IFA_ADDRESS, {10, 9, 0, 1}), Attr(IFA_LOCAL, {10, 9, 0, 1})}),
      // A labelled alias is still interface 2's.
      Address(7, AF_INET, 24, 2, {Attr(IFA_LOCAL, {10, 9, 0, 7}), Attr(IFA_LABEL, Text("v0:1"))}),
      // Point-to-point: the local end, whichever attribute comes first.
      Address(7, AF_INET, 32, 4, {Attr(IFA_LOCAL, local), Attr(IFA_ADDRESS, peer)}),
      Address(7, AF_INET6, 64, 2, {Attr(IFA_ADDRESS, v6)}),
      Address(7, AF_INET, 24, 9, {Attr(IFA_ADDRESS, {10, 0, 0, 9})}),    // interface gone meanwhile
      Address(7, AF_PACKET, 24, 2, {Attr(IFA_ADDRESS, {10, 0, 0, 8})}),  // not an IP family
      Address(7, AF_INET, 24, 2, {Attr(IFA_ADDRESS, {10, 0, 0})}),       // wrong size
      Done(7, 0),
  });
  base::Result<bool> done = Parse(datagram, &facts);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(done.value());
  ASSERT_EQ(facts[0].addresses.size(), 3u);
  EXPECT_EQ(facts[0].addresses[0].bytes[3], 1);
  EXPECT_EQ(facts[0].addresses[0].prefix_length, 24);
  EXPECT_EQ(facts[0].addresses[1].bytes[3], 7);
  EXPECT_EQ(facts[0].addresses[2].family, AF_INET6);
  EXPECT_EQ(Bytes(facts[0].addresses[2].bytes.begin(), facts[0].addresses[2].bytes.end()), v6);
  ASSERT_EQ(facts[1].addresses.size(), 1u);
  // IPv4 fills only the first four of the sixteen bytes.
  EXPECT_EQ(Bytes(facts[1].addresses[0].bytes.begin(), facts[1].addresses[0].bytes.begin() + 4), local);
  EXPECT_EQ(facts[1].addresses[0].prefix_length, 32);
}

TEST(ParseDumpDatagramTest, FramingAndKernelErrors) {
  Bytes link = Link(7, 2, ARPHRD_ETHER, IFF_UP, {});
  // A netlink header is 16 bytes, so 12 can't hold one.
  Bytes short_header = Bytes(link.begin(), link.begin() + 12);
  Bytes too_long = link;
  // On a little-endian machine this is the low byte of nlmsg_len: the message now claims 4 bytes
  // more than the datagram holds.
  too_long[0] += 4;
  Bytes too_short = link;
  // A length of 8 is less than the 16-byte header it must cover.
  too_short[0] = 8;
  Bytes eperm;
  Append(&eperm, int32_t{-EPERM});
  // Rows with an error text are checked for that text alone; done and the empty facts are checked
  // in the others.
  struct Case {
    const char* what;
    Bytes datagram;
    const char* error;  // null: no error
    bool done;
  } cases[] = {
      {"empty datagram", {}, nullptr, false},
      {"other sequence numbers are not ours", Join({Link(6, 2, ARPHRD_ETHER, 0, {}), Done(8, 0)}), nullptr, false},
      {"done", Done(7, 0), nullptr, true},
      {"done without payload", Message(NLMSG_DONE, 7, {}), nullptr, true},
      {"done reporting a failed dump", Done(7, -ENOBUFS), "dump: no buffer space available", true},
      {"error message", Message(NLMSG_ERROR, 7, eperm), "dump: operation not permitted", true},
      {"error code out of range", Done(7, -70000), "dump: protocol error", true},
      {"bare acknowledgement", Message(NLMSG_ERROR, 7, Bytes(20, 0)), nullptr, true},
      {"error message without code", Message(NLMSG_ERROR, 7, {}), "malformed message", true},
      {"header cut short", short_header, "malformed message", true},
      {"length past the end", too_long, "malformed message", true},
      {"length below the header", too_short, "malformed message", true},
      {"link body cut short", Message(RTM_NEWLINK, 7, Bytes(8, 0)), "malformed message", true},
      {"unknown types are skipped", Join({Message(RTM_NEWROUTE, 7, Bytes(3, 0)), Done(7, 0)}), nullptr, true},
  };
  for (const Case& c : cases) {
    std::vector<InterfaceFacts> facts;
    base::Result<bool> got = Parse(c.datagram, &facts);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().text(), c.error) << c.what;
    } else {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
      // In the row with sequence numbers 6 and 8, the foreign DONE must not end the dump, nor the
      // foreign link add an entry.
      EXPECT_EQ(got.value(), c.done) << c.what;
      EXPECT_TRUE(facts.empty()) << c.what;
    }
  }
}

// Damaged input must never be read past its end. Run under AddressSanitizer
// this finds what the assertions alone cannot.
TEST(ParseDumpDatagramTest, DamagedDatagramsStayInBounds) {
  Bytes valid = Join({Link(7, 2, ARPHRD_ETHER, IFF_UP,
                           {Attr(IFLA_IFNAME, Text("v0")), Attr(IFLA_ADDRESS, {2, 0, 0, 0, 0, 1})}),
                      Address(7, AF_INET, 24, 2, {Attr(IFA_ADDRESS, {10, 9, 0, 1}), Attr(IFA_LABEL, Text("v0:1"))}),
                      Done(7, 0)});
  // The result is thrown away: damaged bytes may parse or fail, and either is accepted.
  auto parse_exact_copy = [](const Bytes& bytes, size_t offset) {
    // A heap copy of exactly this size at an odd offset, so overreads and
    // misaligned loads both show.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + offset]);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) memcpy(copy.get() + offset, bytes.data(), bytes.size());
    std::vector<InterfaceFacts> facts;
    (void)ParseDumpDatagram(std::span<const uint8_t>(copy.get() + offset, bytes.size()), 7, &facts);
  };
  for (size_t size = 0; size <= valid.size(); ++size) parse_exact_copy(Bytes(valid.begin(), valid.begin() + size), 1);
  for (size_t at = 0; at < valid.size(); ++at) {
    // One byte at a time takes a zero, a small and two large values, which hits length and type
    // fields alike.
    for (uint8_t value : {uint8_t{0}, uint8_t{0x01}, uint8_t{0x7f}, uint8_t{0xff}}) {
      Bytes damaged = valid;
      damaged[at] = value;
      parse_exact_copy(damaged, 1);
    }
  }
  // The fixed seed makes a failing round repeat in the next run.
  std::mt19937 random(20388);
  for (int round = 0; round < 5000; ++round) {
    // The + 1 lets a cut keep the full length. A cut can also leave nothing, which is why the loop
    // below tests for empty before taking a remainder by size().
    Bytes damaged(valid.begin(), valid.begin() + random() % (valid.size() + 1));
    for (int i = 0; i < 4 && !damaged.empty(); ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    parse_exact_copy(damaged, 3);
  }
}

}  // namespace
}  // namespace network
