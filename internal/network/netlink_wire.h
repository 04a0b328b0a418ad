// The pieces of rtnetlink that the interface reading and the route lookup
// share, private to internal/network: bounds-checked reads of messages and
// attributes from bytes that may be anything, and requests to the kernel.
//
// Stateless; safe from any thread.
#ifndef ZARNU_NETWORK_NETLINK_WIRE_H_
#define ZARNU_NETWORK_NETLINK_WIRE_H_

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <span>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace network::wire {

using Bytes = std::span<const uint8_t>;

// Copied out with memcpy: the bytes need not be aligned.
template <typename T>
T Load(Bytes bytes) {
  T value;
  memcpy(&value, bytes.data(), sizeof value);
  return value;
}

inline base::Error Malformed() { return base::Error::New("malformed message"); }

// Walks rtattr records; stops at the end or at the first one whose length
// does not fit, so a damaged tail costs only the attributes in it.
class AttributeReader {
 public:
  explicit AttributeReader(Bytes bytes) : rest_(bytes) {}

  bool Next(uint16_t* type, Bytes* payload) {
    if (rest_.size() < sizeof(rtattr)) return false;
    rtattr attribute = Load<rtattr>(rest_);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > rest_.size()) return false;
    *type = attribute.rta_type & NLA_TYPE_MASK;
    *payload = rest_.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    rest_ = rest_.subspan(std::min<size_t>(RTA_ALIGN(attribute.rta_len), rest_.size()));
    return true;
  }

 private:
  Bytes rest_;
};

// Walks the messages of one datagram. Next gives each header and body in
// turn; false at the end, or with *error set for a message that does not fit.
class MessageReader {
 public:
  explicit MessageReader(Bytes datagram) : rest_(datagram) {}

  bool Next(nlmsghdr* header, Bytes* body, base::Error* error) {
    if (rest_.empty()) return false;
    if (rest_.size() < sizeof(nlmsghdr)) return Fail(error);
    *header = Load<nlmsghdr>(rest_);
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > rest_.size()) return Fail(error);
    *body = rest_.subspan(NLMSG_HDRLEN, header->nlmsg_len - NLMSG_HDRLEN);
    rest_ = rest_.subspan(std::min<size_t>(NLMSG_ALIGN(header->nlmsg_len), rest_.size()));
    return true;
  }

 private:
  bool Fail(base::Error* error) {
    *error = Malformed();
    rest_ = Bytes();
    return false;
  }

  Bytes rest_;
};

// A message that answers one request: its type and body, or, for the
// kernel's NLMSG_ERROR (an acknowledgement when 0), the code it carries.
struct Reply {
  uint16_t type = 0;
  Bytes body;
  int32_t code = 0;  // NLMSG_ERROR only: 0 or a negated errno
};

// The one walk over a datagram's answers: gives each message that answers
// request `seq` to `visit(header, body)`, which returns true once the reply
// is complete, false to go on, or an error. True when a visit said so,
// false at the end; "malformed message" for a message that does not fit,
// once the messages before it have been visited.
template <typename Visit>
base::Result<bool> VisitAnswers(Bytes datagram, uint32_t seq, Visit visit) {
  MessageReader messages(datagram);
  nlmsghdr header;
  Bytes body;
  base::Error framing;
  while (messages.Next(&header, &body, &framing)) {
    if (header.nlmsg_seq != seq) continue;
    base::Result<bool> done = visit(header, body);
    if (!done.ok() || done.value()) return done;
  }
  if (!framing.ok()) return framing;
  return false;
}

// The first message of `datagram` that answers request `seq` and is of type
// `type` or NLMSG_ERROR; nothing when the datagram holds none; "malformed
// message" for a message that does not fit or an error without its code.
inline base::Result<std::optional<Reply>> FindReply(Bytes datagram, uint32_t seq, uint16_t type) {
  std::optional<Reply> found;
  base::Result<bool> done =
      VisitAnswers(datagram, seq, [&](const nlmsghdr& header, Bytes body) -> base::Result<bool> {
        if (header.nlmsg_type != type && header.nlmsg_type != NLMSG_ERROR) return false;
        Reply reply{header.nlmsg_type, body, 0};
        if (header.nlmsg_type == NLMSG_ERROR) {
          if (body.size() < sizeof(int32_t)) return Malformed();
          reply.code = Load<int32_t>(body);
        }
        found = reply;
        return true;
      });
  if (!done.ok()) return done.error();
  return found;
}

// The errno a kernel reply carries, negated; EPROTO for anything else.
inline int KernelErrno(int32_t code) { return code < 0 && code > -4096 ? -code : EPROTO; }

// The body of the answer of type `type` to request `seq`, at least
// `header_size` bytes; nothing when the datagram holds no answer; the
// kernel's refusal as its errno text.
inline base::Result<std::optional<Bytes>> FindAnswerBody(Bytes datagram, uint32_t seq,
                                                         uint16_t type, size_t header_size) {
  base::Result<std::optional<Reply>> found = FindReply(datagram, seq, type);
  if (!found.ok()) return found.error();
  if (!found.value()) return std::optional<Bytes>();
  const Reply& reply = *found.value();
  if (reply.type == NLMSG_ERROR) return base::Error::New(base::ErrnoText(KernelErrno(reply.code)));
  if (reply.body.size() < header_size) return Malformed();
  return std::optional<Bytes>(reply.body);
}

inline base::Error KernelError(std::string_view operation, int32_t code) {
  return base::PosixError(operation, KernelErrno(code));
}

// Sends one request datagram to the kernel.
inline base::Error SendToKernel(int fd, const void* request, size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t n = os::RetryOnEintr(
      [&] { return ::sendto(fd, request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel); });
  if (n < 0) return base::PosixError("sendto", errno);
  return base::Error();
}

// One request and its reply: sends `request`, then reads datagrams into
// `buffer` one at a time and gives each to `take` until it says the reply is
// complete (true) or fails. A datagram larger than the buffer is an error,
// not half a reply. On an error the caller closes the socket, so nothing of
// a broken reply is left for the next request to read.
template <typename Take>
base::Error Exchange(int fd, const void* request, size_t size, std::span<uint8_t> buffer, Take take) {
  if (base::Error sent = SendToKernel(fd, request, size); !sent.ok()) return sent;
  for (;;) {
    ssize_t n = os::RetryOnEintr([&] { return ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC); });
    if (n < 0) return base::PosixError("recv", errno);
    if (static_cast<size_t>(n) > buffer.size()) return base::Error::New("message truncated");
    base::Result<bool> done = take(Bytes(buffer.data(), static_cast<size_t>(n)));
    if (!done.ok()) return done.error();
    if (done.value()) return base::Error();
  }
}

}  // namespace network::wire

#endif  // ZARNU_NETWORK_NETLINK_WIRE_H_
