// The pure half of the ethtool netlink: requests built as bytes, replies read
// with the same bounds-checked readers as rtnetlink's (netlink_wire.h).
#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <string.h>

#include "internal/network/ethtool.h"
#include "internal/network/netlink_wire.h"

namespace network {
namespace {

using wire::AttributeReader;
using wire::Bytes;
using wire::Load;
using wire::Malformed;

// One generic-netlink message, its attributes appended in order; a nest is
// begun, filled, and ended, which writes its length.
class MessageBuilder {
 public:
  MessageBuilder(uint16_t type, uint16_t flags, uint32_t seq, uint8_t command) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = seq;
    Append(&header, sizeof header);
    genlmsghdr genl{};
    genl.cmd = command;
    genl.version = 1;
    Append(&genl, sizeof genl);
  }

  void Put(uint16_t type, const void* data, size_t size) {
    nlattr attribute{static_cast<uint16_t>(NLA_HDRLEN + size), type};
    Append(&attribute, sizeof attribute);
    Append(data, size);
    bytes_.resize(NLA_ALIGN(bytes_.size()));
  }
  void PutU32(uint16_t type, uint32_t value) { Put(type, &value, sizeof value); }

  size_t BeginNest(uint16_t type) {
    size_t at = bytes_.size();
    nlattr attribute{NLA_HDRLEN, static_cast<uint16_t>(type | NLA_F_NESTED)};
    Append(&attribute, sizeof attribute);
    return at;
  }
  void EndNest(size_t at) {
    uint16_t length = static_cast<uint16_t>(bytes_.size() - at);
    memcpy(bytes_.data() + at, &length, sizeof length);
  }

  std::vector<uint8_t> Finish() {
    uint32_t length = static_cast<uint32_t>(bytes_.size());
    memcpy(bytes_.data(), &length, sizeof length);
    return std::move(bytes_);
  }

 private:
  void Append(const void* data, size_t size) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }

  std::vector<uint8_t> bytes_;
};

// The request header nest: the device by index, bit sets in compact form
// (a value and a mask of 32-bit words rather than one nest per bit).
void PutHeader(MessageBuilder& message, int index) {
  size_t nest = message.BeginNest(ETHTOOL_A_WOL_HEADER);
  message.PutU32(ETHTOOL_A_HEADER_DEV_INDEX, static_cast<uint32_t>(index));
  message.PutU32(ETHTOOL_A_HEADER_FLAGS, ETHTOOL_FLAG_COMPACT_BITSETS);
  message.EndNest(nest);
}

// The first 32-bit word of a compact bit set's value or mask.
uint32_t FirstWord(Bytes payload) { return payload.size() >= sizeof(uint32_t) ? Load<uint32_t>(payload) : 0; }

base::Result<WakeSettings> ParseModes(Bytes nest) {
  WakeSettings wake;
  bool value = false;
  AttributeReader attributes(nest);
  uint16_t type;
  Bytes payload;
  while (attributes.Next(&type, &payload)) {
    if (type == ETHTOOL_A_BITSET_SIZE && payload.size() == sizeof(uint32_t)) wake.bits = Load<uint32_t>(payload);
    if (type == ETHTOOL_A_BITSET_VALUE) wake.enabled = FirstWord(payload), value = true;
    if (type == ETHTOOL_A_BITSET_MASK) wake.supported = FirstWord(payload);
  }
  if (!value || wake.bits == 0) return Malformed();
  return wake;
}

// The payload of the first attribute `wanted` of a generic-netlink message's
// body, past its genlmsghdr; "malformed message" when it has none.
base::Result<Bytes> GenericAttribute(Bytes body, uint16_t wanted) {
  if (body.size() < GENL_HDRLEN) return Malformed();
  AttributeReader reader(body.subspan(GENL_HDRLEN));
  uint16_t type;
  Bytes payload;
  while (reader.Next(&type, &payload)) {
    if (type == wanted) return payload;
  }
  return Malformed();
}

}  // namespace

std::string WakeLetters(uint32_t modes) {
  static constexpr char kLetters[] = "pumbagsf";  // bit 0 first
  std::string text;
  for (int bit = 0; bit < 8; ++bit) {
    if (modes & (1u << bit)) text.push_back(kLetters[bit]);
  }
  return text.empty() ? "d" : text;
}

namespace ethtool_message {

std::vector<uint8_t> FamilyRequest(uint32_t seq) {
  MessageBuilder message(GENL_ID_CTRL, NLM_F_REQUEST, seq, CTRL_CMD_GETFAMILY);
  message.Put(CTRL_ATTR_FAMILY_NAME, ETHTOOL_GENL_NAME, sizeof ETHTOOL_GENL_NAME);
  return message.Finish();
}

std::vector<uint8_t> WakeGetRequest(uint16_t family, uint32_t seq, int index) {
  MessageBuilder message(family, NLM_F_REQUEST, seq, ETHTOOL_MSG_WOL_GET);
  PutHeader(message, index);
  return message.Finish();
}

std::vector<uint8_t> WakeSetRequest(uint16_t family, uint32_t seq, int index, uint32_t modes, uint32_t bits) {
  MessageBuilder message(family, NLM_F_REQUEST | NLM_F_ACK, seq, ETHTOOL_MSG_WOL_SET);
  PutHeader(message, index);
  // Value and mask both `modes`: those bits on, every other bit untouched.
  size_t nest = message.BeginNest(ETHTOOL_A_WOL_MODES);
  message.PutU32(ETHTOOL_A_BITSET_SIZE, bits);
  std::vector<uint32_t> words((bits + 31) / 32, 0);
  if (!words.empty()) words[0] = modes;
  message.Put(ETHTOOL_A_BITSET_VALUE, words.data(), words.size() * sizeof(uint32_t));
  message.Put(ETHTOOL_A_BITSET_MASK, words.data(), words.size() * sizeof(uint32_t));
  message.EndNest(nest);
  return message.Finish();
}

base::Result<std::optional<int>> ParseFamilyReply(Bytes datagram, uint32_t seq) {
  base::Result<std::optional<wire::Reply>> found = wire::FindReply(datagram, seq, GENL_ID_CTRL);
  if (!found.ok()) return found.error();
  if (!found.value()) return std::optional<int>();
  const wire::Reply& reply = *found.value();
  if (reply.type == NLMSG_ERROR) return std::optional<int>(-wire::KernelErrno(reply.code));
  base::Result<Bytes> id = GenericAttribute(reply.body, CTRL_ATTR_FAMILY_ID);
  if (!id.ok()) return id.error();
  if (id.value().size() != sizeof(uint16_t)) return Malformed();
  return std::optional<int>(Load<uint16_t>(id.value()));
}

base::Result<std::optional<EthtoolReply>> ParseReply(Bytes datagram, uint32_t seq, uint16_t family) {
  base::Result<std::optional<wire::Reply>> found = wire::FindReply(datagram, seq, family);
  if (!found.ok()) return found.error();
  if (!found.value()) return std::optional<EthtoolReply>();
  const wire::Reply& reply = *found.value();
  EthtoolReply out;
  // An acknowledgement is an "error" of 0.
  if (reply.type == NLMSG_ERROR) {
    if (reply.code != 0) out.refused = wire::KernelErrno(reply.code);
    return std::optional<EthtoolReply>(out);
  }
  base::Result<Bytes> modes = GenericAttribute(reply.body, ETHTOOL_A_WOL_MODES);
  if (!modes.ok()) return modes.error();
  base::Result<WakeSettings> wake = ParseModes(modes.value());
  if (!wake.ok()) return wake.error();
  out.wake = wake.value();
  return std::optional<EthtoolReply>(out);
}

}  // namespace ethtool_message
}  // namespace network
