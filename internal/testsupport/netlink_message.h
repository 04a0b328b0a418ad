// Test support: rtnetlink messages built byte by byte, as the kernel would
// send them, for the parsers' tests. Values only, nothing owned; header only;
// test code only; any thread.
#ifndef ZARNU_TESTSUPPORT_NETLINK_MESSAGE_H_
#define ZARNU_TESTSUPPORT_NETLINK_MESSAGE_H_

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdint.h>
#include <sys/socket.h>

#include <vector>

namespace testsupport::netlink {

using Bytes = std::vector<uint8_t>;

template <typename T>
void Append(Bytes* out, const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out->insert(out->end(), p, p + sizeof value);
}

inline void Pad(Bytes* out) { out->resize(NLMSG_ALIGN(out->size())); }

inline Bytes Attr(uint16_t type, Bytes payload) {
  Bytes out;
  Append(&out, rtattr{static_cast<unsigned short>(RTA_LENGTH(payload.size())), type});
  out.insert(out.end(), payload.begin(), payload.end());
  Pad(&out);
  return out;
}

inline Bytes Message(uint16_t type, uint32_t seq, const Bytes& body) {
  Bytes out;
  Append(&out, nlmsghdr{static_cast<uint32_t>(NLMSG_LENGTH(body.size())), type, NLM_F_MULTI, seq, 4242});
  out.insert(out.end(), body.begin(), body.end());
  Pad(&out);
  return out;
}

// A message whose body is one code: the kernel's NLMSG_ERROR (0 for an
// acknowledgement, else a negated errno), or NLMSG_DONE's.
inline Bytes CodeMessage(uint16_t type, uint32_t seq, int32_t code) {
  Bytes body;
  Append(&body, code);
  return Message(type, seq, body);
}

inline Bytes ErrorMessage(uint32_t seq, int32_t code) { return CodeMessage(NLMSG_ERROR, seq, code); }

// RTM_NEWLINK for one interface, with its attributes in order.
inline Bytes Link(uint32_t seq, int index, uint16_t arphrd, unsigned flags, const std::vector<Bytes>& attributes) {
  Bytes body;
  Append(&body, ifinfomsg{AF_UNSPEC, 0, arphrd, index, flags, 0});
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  return Message(RTM_NEWLINK, seq, body);
}

inline Bytes Join(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport::netlink

#endif  // ZARNU_TESTSUPPORT_NETLINK_MESSAGE_H_
