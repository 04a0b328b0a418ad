// The ethtool netlink's messages as bytes: requests as the kernel reads them,
// replies as it sends them.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <string.h>

#include <string>

#include "internal/network/ethtool.h"
#include "internal/testsupport/netlink_message.h"

namespace network {
namespace {

using testsupport::netlink::Append;
using testsupport::netlink::Attr;
using testsupport::netlink::Bytes;
using testsupport::netlink::ErrorMessage;
using testsupport::netlink::Join;
using testsupport::netlink::Message;

// The kernel assigns the real number at run time; the parser only compares it with the message
// type, so the tests may fix one.
constexpr uint16_t kFamily = 23;

Bytes U32(uint32_t value) {
  Bytes out;
  Append(&out, value);
  return out;
}

// The body is the generic header (command, version 1, reserved 0) followed by the attributes as
// given, so each must already be encoded.
Bytes Generic(uint16_t type, uint32_t seq, uint8_t command, std::vector<Bytes> attributes) {
  Bytes body;
  Append(&body, genlmsghdr{command, 1, 0});
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  return Message(type, seq, body);
}

// In a reply the bit set's value holds the modes now on and its mask those the device supports. A
// request uses the same two attributes differently, with the modes to change in both.
Bytes Modes(uint32_t enabled, uint32_t supported) {
  return Attr(ETHTOOL_A_WOL_MODES, Join({Attr(ETHTOOL_A_BITSET_SIZE, U32(8)),
                                         Attr(ETHTOOL_A_BITSET_VALUE, U32(enabled)),
                                         Attr(ETHTOOL_A_BITSET_MASK, U32(supported))}));
}

Bytes WakeReply(uint32_t seq, std::vector<Bytes> attributes) {
  return Generic(kFamily, seq, ETHTOOL_MSG_WOL_GET_REPLY, attributes);
}

// A message built by the helper, which writes a reply's, as a request's.
Bytes AsRequest(Bytes message, uint16_t flags) {
  // In nlmsghdr the flags follow the 4-byte length and 2-byte type, at offset 6; the port follows
  // the 4-byte sequence number, at offset 12.
  memcpy(&message[6], &flags, sizeof flags);
  memset(&message[12], 0, sizeof(uint32_t));  // port 0: from the kernel's point of view, us
  return message;
}

// Flattens each outcome of ParseReply into one string, so that a case can state it in a word or
// two. The order matters: a refusal also has zero bits and would otherwise read "done".
std::string Describe(const base::Result<std::optional<EthtoolReply>>& reply) {
  if (!reply.ok()) return reply.error().text();
  if (!reply.value()) return "none";
  const EthtoolReply& r = *reply.value();
  if (r.refused != 0) return "refused " + base::ErrnoText(r.refused);
  if (r.wake.bits == 0) return "done";
  return WakeLetters(r.wake.enabled) + " of " + WakeLetters(r.wake.supported) + " in " +
         std::to_string(r.wake.bits);
}

// Every case is parsed as the answer to request 5 of kFamily. Messages with another sequence
// number or type are skipped rather than reported, while a broken message is an error. Supported
// 0x2f is bits 0 to 3 and 5, which read "pumbg"; 0x2e lacks bit 0 and so loses the "p".
TEST(EthtoolMessageTest, ReadsTheReplyToItsOwnRequest) {
  const Bytes header = Attr(ETHTOOL_A_WOL_HEADER, Attr(ETHTOOL_A_HEADER_DEV_INDEX, U32(3)));
  struct Case {
    const char* what;
    Bytes datagram;
    const char* result;
  } cases[] = {
      {"wake off, supported pumbg (rtl8139)", WakeReply(5, {header, Modes(0, 0x2f)}), "d of pumbg in 8"},
      {"magic packet on", WakeReply(5, {header, Modes(WAKE_MAGIC, 0x2f)}), "g of pumbg in 8"},
      {"unicast and magic packet", WakeReply(5, {Modes(WAKE_UCAST | WAKE_MAGIC, 0x2e)}), "ug of umbg in 8"},
      {"no wake settings (veth)", ErrorMessage(5, -EOPNOTSUPP), "refused operation not supported"},
      {"the setting acknowledged", ErrorMessage(5, 0), "done"},
      {"another request's reply first", Join({ErrorMessage(4, -ENODEV), WakeReply(5, {Modes(0, 0x20)})}), "d of g in 8"},
      {"only another request's reply", WakeReply(4, {Modes(0, 0x20)}), "none"},
      {"another family's message", Generic(kFamily + 1, 5, 0, {Modes(0, 0x20)}), "none"},
      {"empty", {}, "none"},
      {"no modes", WakeReply(5, {header}), "malformed message"},
      {"modes without a value", WakeReply(5, {Attr(ETHTOOL_A_WOL_MODES, Attr(ETHTOOL_A_BITSET_SIZE, U32(8)))}),
       "malformed message"},
      {"no generic header", Message(kFamily, 5, Bytes(2, 0)), "malformed message"},
      {"error without its code", Message(NLMSG_ERROR, 5, {}), "malformed message"},
      {"header cut short", Bytes(10, 0), "malformed message"},
  };
  // The shortest inputs each miss a header: 10 bytes are fewer than the 16 of nlmsghdr, and a
  // 2-byte body is fewer than the 4 of genlmsghdr.
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(ethtool_message::ParseReply(c.datagram, 5, kFamily)), c.result) << c.what;
  }
}

// The number travels as two bytes in host order, {23, 0} being 23 on a little-endian machine. The
// sign separates the outcomes: a refusal with ENOENT gives -2, which Open then treats as not
// found. A reply without the number is malformed, not "none", since it does answer request 2.
TEST(EthtoolMessageTest, ReadsTheFamilyNumber) {
  struct Case {
    const char* what;
    Bytes datagram;
    std::string result;
  } cases[] = {
      {"the family", Generic(GENL_ID_CTRL, 2, CTRL_CMD_NEWFAMILY,
                             {Attr(CTRL_ATTR_FAMILY_NAME, {'e', 't', 'h', 't', 'o', 'o', 'l', 0}),
                              Attr(CTRL_ATTR_FAMILY_ID, {23, 0})}),
       "23"},
      {"no such family", ErrorMessage(2, -ENOENT), "-2"},
      {"only another request's reply", Generic(GENL_ID_CTRL, 1, CTRL_CMD_NEWFAMILY, {Attr(CTRL_ATTR_FAMILY_ID, {23, 0})}),
       "none"},
      {"no number", Generic(GENL_ID_CTRL, 2, CTRL_CMD_NEWFAMILY, {}), "malformed message"},
  };
  for (const Case& c : cases) {
    base::Result<std::optional<int>> family = ethtool_message::ParseFamilyReply(c.datagram, 2);
    std::string got = !family.ok() ? family.error().text() : family.value() ? std::to_string(*family.value()) : "none";
    EXPECT_EQ(got, c.result) << c.what;
  }
}

// The requests, byte for byte, as ethtool's own would be: the header nest by
// index with compact bit sets, and for the setting value and mask both the
// modes to turn on, so that every other mode stays.
TEST(EthtoolMessageTest, BuildsRequests) {
  // The comparison covers whole messages, so the order of the attributes and the nested flag count
  // as well as the values.
  const Bytes header = Attr(ETHTOOL_A_WOL_HEADER | NLA_F_NESTED,
                            Join({Attr(ETHTOOL_A_HEADER_DEV_INDEX, U32(7)),
                                  Attr(ETHTOOL_A_HEADER_FLAGS, U32(ETHTOOL_FLAG_COMPACT_BITSETS))}));
  // A read asks for no acknowledgement, as the settings themselves are its answer; the setting
  // below adds NLM_F_ACK, because the acknowledgement is the only answer ParseReply looks for
  // there besides a refusal.
  Bytes get = AsRequest(Generic(kFamily, 9, ETHTOOL_MSG_WOL_GET, {header}), NLM_F_REQUEST);
  EXPECT_EQ(ethtool_message::WakeGetRequest(kFamily, 9, 7), get);

  // A size of 8 bits needs (8 + 31) / 32 = 1 word, so value and mask are one 32-bit word each,
  // here 0x20.
  Bytes set = AsRequest(Generic(kFamily, 10, ETHTOOL_MSG_WOL_SET,
                      {header, Attr(ETHTOOL_A_WOL_MODES | NLA_F_NESTED,
                                    Join({Attr(ETHTOOL_A_BITSET_SIZE, U32(8)),
                                          Attr(ETHTOOL_A_BITSET_VALUE, U32(WAKE_MAGIC)),
                                          Attr(ETHTOOL_A_BITSET_MASK, U32(WAKE_MAGIC))}))}),
                        NLM_F_REQUEST | NLM_F_ACK);
  EXPECT_EQ(ethtool_message::WakeSetRequest(kFamily, 10, 7, WAKE_MAGIC, 8), set);

  // The name goes out with its terminating zero, 8 bytes in all, since the builder takes sizeof
  // the string literal.
  Bytes family = AsRequest(Generic(GENL_ID_CTRL, 1, CTRL_CMD_GETFAMILY,
                                   {Attr(CTRL_ATTR_FAMILY_NAME, {'e', 't', 'h', 't', 'o', 'o', 'l', 0})}),
                           NLM_F_REQUEST);
  EXPECT_EQ(ethtool_message::FamilyRequest(1), family);
}

// Letters come out in bit order, whatever order the modes are combined in: bits 4, 6 and 7 give
// "asf". No bits at all give "d" instead of an empty text.
TEST(EthtoolMessageTest, WakeLettersInEthtoolsOrder) {
  struct Case {
    uint32_t modes;
    const char* letters;
  } cases[] = {
      {0, "d"},
      {WAKE_MAGIC, "g"},
      {WAKE_PHY | WAKE_UCAST | WAKE_MCAST | WAKE_BCAST | WAKE_MAGIC, "pumbg"},
      {WAKE_ARP | WAKE_MAGICSECURE | WAKE_FILTER, "asf"},
      {0xff, "pumbagsf"},
  };
  for (const Case& c : cases) EXPECT_EQ(WakeLetters(c.modes), c.letters) << c.modes;
}

}  // namespace
}  // namespace network
