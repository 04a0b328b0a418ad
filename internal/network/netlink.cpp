// The kernel half of the interface reading: one socket, one or two dumps.
//
// System calls per reading: per dump a sendto and a recvmmsg (more for a dump
// too big for its two slots), with a socket and a close around them unless
// the caller keeps its socket. There is no bind or getsockname: the socket is
// private to this call or its keeper, and a reply is taken only from the
// kernel (sender port 0) with the sequence number of the request.
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>

#include "internal/network/netlink.h"
#include "internal/network/netlink_wire.h"
#include "internal/os/fd.h"

namespace network {
namespace {

// The kernel sizes dump datagrams from the reader's buffer up to 32 KiB, so a
// larger buffer would only waste memory. On the stack: no heap per call, no
// sharing between threads, and no memory in threads that never read.
constexpr size_t kReceiveBufferSize = 32 * 1024;
// A dump is one or more datagrams of data and a last one that only says it is
// done; two slots take a small dump in one call.
constexpr size_t kReceiveSlots = 2;
using ReceiveBuffers = std::array<std::array<uint8_t, kReceiveBufferSize>, kReceiveSlots>;

// AF_UNSPEC (all zeroes) in the bodies asks for every family, IPv4 first.
// The link dump leaves out the statistics: a good part of the kernel's work
// and of each message, and never looked at here.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg body;
  rtattr mask_attribute;
  uint32_t mask;
};

struct AddressRequest {
  nlmsghdr header;
  ifaddrmsg body;
};

nlmsghdr DumpHeader(size_t size, uint16_t type, uint32_t seq) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(size);
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = seq;
  return header;
}

base::Error SendRequest(int fd, uint16_t type, uint32_t seq) {
  if (type == RTM_GETLINK) {
    LinkRequest request{};
    request.header = DumpHeader(sizeof request, type, seq);
    request.mask_attribute = rtattr{RTA_LENGTH(sizeof request.mask), IFLA_EXT_MASK};
    request.mask = RTEXT_FILTER_SKIP_STATS;
    return wire::SendToKernel(fd, &request, sizeof request);
  }
  AddressRequest request{};
  request.header = DumpHeader(sizeof request, type, seq);
  return wire::SendToKernel(fd, &request, sizeof request);
}

base::Error Dump(int fd, uint16_t type, uint32_t seq, ReceiveBuffers& buffers,
                 std::vector<InterfaceFacts>* facts) {
  if (base::Error error = SendRequest(fd, type, seq); !error.ok()) return error;
  std::array<iovec, kReceiveSlots> slices;
  std::array<sockaddr_nl, kReceiveSlots> senders;
  std::array<mmsghdr, kReceiveSlots> messages;
  for (;;) {
    for (size_t i = 0; i < kReceiveSlots; ++i) {
      slices[i] = iovec{buffers[i].data(), buffers[i].size()};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &slices[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Blocks for the first datagram only. Reading one makes the kernel queue
    // the next part of the dump at once, so the second slot usually takes the
    // end of the dump in the same call.
    int received = os::RetryOnEintr([&] {
      return ::recvmmsg(fd, messages.data(), kReceiveSlots, MSG_WAITFORONE, nullptr);
    });
    if (received < 0) return base::PosixError("recvmmsg", errno);
    for (int i = 0; i < received; ++i) {
      const msghdr& message = messages[i].msg_hdr;
      if (message.msg_flags & MSG_TRUNC) return base::Error::New("message truncated");
      if (senders[i].nl_pid != 0) continue;
      base::Result<bool> done = ParseDumpDatagram(
          std::span<const uint8_t>(buffers[i].data(), messages[i].msg_len), seq, facts);
      if (!done.ok()) return done.error();
      if (done.value()) return base::Error();
    }
  }
}

}  // namespace

base::Result<std::vector<InterfaceFacts>> ReadInterfaceFacts(FactsScope scope) {
  // A socket for this reading alone, closed when it returns.
  NetlinkSocket socket;
  return ReadInterfaceFacts(socket, scope);
}

base::Result<std::vector<InterfaceFacts>> ReadInterfaceFacts(NetlinkSocket& socket, FactsScope scope) {
  os::OwnFd& fd = socket.fd_;
  if (!fd.valid()) fd.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return base::Error::Wrap("netlinkrib", base::PosixError("socket", errno));
  // A fresh socket starts from 1; a kept one goes on counting.
  uint32_t seq = socket.last_seq_;
  alignas(nlmsghdr) ReceiveBuffers buffers;
  std::vector<InterfaceFacts> facts;
  // Room for a usual machine's interfaces, so that the dump does not move them.
  facts.reserve(16);
  base::Error error = Dump(fd.get(), RTM_GETLINK, ++seq, buffers, &facts);
  if (error.ok() && scope == FactsScope::kLinksAndAddresses) {
    error = Dump(fd.get(), RTM_GETADDR, ++seq, buffers, &facts);
  }
  socket.last_seq_ = seq;
  if (!error.ok()) {
    // Whatever the broken dump left unread goes with the socket.
    fd.reset();
    return base::Error::Wrap("netlinkrib", error);
  }
  return facts;
}

}  // namespace network
