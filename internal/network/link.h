// One interface's link details beyond what the service's own reading keeps:
// its link-layer type, its driver's kind ("bridge", "veth", "tun", ...) and
// its permanent hardware address, asked through rtnetlink (RTM_GETLINK for
// one index) as `ip -d link show` asks it.
//
// Only zarnu-ctl's doctor reads these, to tell what kind of interface the
// service's choice picked and whether its MAC is the one it was made with;
// the service's per-datagram reading (netlink.h) stops before these
// attributes and stays as it is.
//
// ReadLinkDetails opens a NETLINK_ROUTE socket in the calling thread's
// network namespace and closes it before it returns; any thread.
// ParseLinkDatagram is the pure half, fed any bytes.
#ifndef ZARNU_NETWORK_LINK_H_
#define ZARNU_NETWORK_LINK_H_

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace network {

struct LinkDetails {
  int type = 0;                    // ARPHRD_ETHER, ARPHRD_NONE, ...
  std::string kind;                // IFLA_INFO_KIND; empty for a plain device
  std::vector<uint8_t> permanent;  // IFLA_PERM_ADDRESS; empty when it has none
};

// "link: no such device" for an index that is gone.
base::Result<LinkDetails> ReadLinkDetails(int index);

// The reply to request `seq` in one datagram; nothing until it is there.
base::Result<std::optional<LinkDetails>> ParseLinkDatagram(std::span<const uint8_t> datagram, uint32_t seq);

}  // namespace network

#endif  // ZARNU_NETWORK_LINK_H_
