// Which addresses a scan asks: IPv4 networks and their host addresses.
//
// ParseNetwork reads a CIDR such as "192.168.1.0/24"; host bits are dropped,
// so "192.168.1.7/24" is the same network. NetworksOf picks the networks of
// the up, non-loopback interfaces among interface facts. HostAddresses lists
// the host addresses of networks in ascending order, each once: without the
// network and broadcast addresses, except on /31 and /32, which have none.
// Callers keep the networks to kWidestPrefix or narrower, which bounds the
// list.
//
// Pure functions over values; safe from any thread.
#ifndef ZARNU_CTL_TARGETS_H_
#define ZARNU_CTL_TARGETS_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/network/netlink.h"

namespace ctl {

// A scan asks at most this many addresses of one network: a /16.
inline constexpr int kWidestPrefix = 16;

struct Ipv4Network {
  uint32_t base = 0;  // host byte order, host bits zero
  int prefix = 32;

  bool operator==(const Ipv4Network&) const = default;
};

// Errors read like the other usage errors: "invalid network \"x\": ...".
base::Result<Ipv4Network> ParseNetwork(std::string_view text);

// "192.168.1.0/24".
std::string NetworkText(const Ipv4Network& network);
// "192.168.1.7" for an address in host byte order.
std::string AddressText(uint32_t address);

// In the order the facts give them, each network once.
std::vector<Ipv4Network> NetworksOf(const std::vector<network::InterfaceFacts>& facts);

std::vector<uint32_t> HostAddresses(const std::vector<Ipv4Network>& networks);

// The broadcast address of the network on interface `index` that holds
// `address` (host byte order), for networks that have one (/30 and wider).
std::optional<uint32_t> BroadcastOn(const std::vector<network::InterfaceFacts>& facts, int index,
                                    uint32_t address);

}  // namespace ctl

#endif  // ZARNU_CTL_TARGETS_H_
