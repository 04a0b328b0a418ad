// Routes: how the kernel would send a packet to one IPv4 address, asked
// through rtnetlink (RTM_GETROUTE) as `ip route get` asks it, so policy
// rules, tables and the longest prefix are the kernel's own.
//
// RouteLookup owns one NETLINK_ROUTE socket, opened at its first lookup in
// the calling thread's network namespace and kept for the next ones; it
// belongs to one thread. ParseRouteDatagram is the pure half, fed any bytes.
#ifndef ZARNU_NETWORK_ROUTE_H_
#define ZARNU_NETWORK_ROUTE_H_

#include <linux/rtnetlink.h>
#include <stdint.h>

#include <optional>
#include <span>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace network {

struct RouteFacts {
  int type = RTN_UNSPEC;  // RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, ...
  bool gateway = false;   // through a router (a gateway or a "via")
  int interface = 0;      // index of the outgoing interface, 0 when none

  // The kernel must find the address itself on the link (ARP, its table of
  // neighbours): a unicast route without a router.
  bool OnLink() const { return type == RTN_UNICAST && !gateway; }
};

class RouteLookup {
 public:
  // `address` in host byte order. Errors read "route: network is
  // unreachable" (no route, or an unreachable or prohibited one) or
  // "route: socket: too many open files".
  base::Result<RouteFacts> To(uint32_t address);

 private:
  os::OwnFd fd_;
  uint32_t seq_ = 0;
};

// Reads one datagram of replies to the request numbered `seq`; messages of
// other numbers are skipped. The facts once the reply is in it, nothing
// when it holds no reply to `seq`, or an error: the kernel's ("network is
// unreachable") or "malformed message".
base::Result<std::optional<RouteFacts>> ParseRouteDatagram(std::span<const uint8_t> datagram, uint32_t seq);

}  // namespace network

#endif  // ZARNU_NETWORK_ROUTE_H_
