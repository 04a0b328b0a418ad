/*
 * Turns CIDR text or interface facts into masked networks, and networks into the host addresses to
 * ask. ParseNetwork and NetworksOf both build their results through NetworkOf, so a base carries
 * no host bits and two networks can be compared with ==. Addresses stay integers in host byte
 * order until AddressText writes them out.
 */
#include "ctl/targets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include "ctl/address.h"
#include "internal/os/address.h"

namespace ctl {

namespace {

// Prefix 0 needs its own case, because shifting a 32-bit value by 32 is undefined. The prefix must
// lie in 0 to 32; 24 gives 0xffffff00.
uint32_t MaskOf(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

Ipv4Network NetworkOf(uint32_t address, int prefix) { return {address & MaskOf(prefix), prefix}; }

uint32_t Ipv4Of(const network::AddressFacts& address) {
  return uint32_t{address.bytes[0]} << 24 | uint32_t{address.bytes[1]} << 16 | uint32_t{address.bytes[2]} << 8 |
         address.bytes[3];
}

}  // namespace

base::Result<Ipv4Network> ParseNetwork(std::string_view text) {
  base::Error bad = base::Error::New("invalid network \"" + std::string(text) +
                                     "\": want an IPv4 network like 192.168.1.0/24");
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return bad;
  std::optional<uint32_t> address = ParseDottedDecimal(text.substr(0, slash));
  std::string_view prefix_text = text.substr(slash + 1);
  if (!address) return bad;
  // One or two digits, no leading zero, at most 32.
  if (prefix_text.empty() || prefix_text.size() > 2 || (prefix_text.size() == 2 && prefix_text[0] == '0')) {
    return bad;
  }
  int prefix = 0;
  for (char c : prefix_text) {
    if (c < '0' || c > '9') return bad;
    prefix = prefix * 10 + (c - '0');
  }
  // Two digits can still spell 33 to 99, which would make the shift count in MaskOf negative.
  if (prefix > 32) return bad;
  return NetworkOf(*address, prefix);
}

std::string AddressText(uint32_t address) {
  // The quad is written from the bytes in memory, so the highest octet has to come first there.
  uint32_t network_order = htonl(address);
  std::string text;
  os::AppendDottedQuad(text, reinterpret_cast<const uint8_t*>(&network_order));
  return text;
}

std::string NetworkText(const Ipv4Network& network) {
  return AddressText(network.base) + "/" + std::to_string(network.prefix);
}

std::vector<Ipv4Network> NetworksOf(const std::vector<network::InterfaceFacts>& facts) {
  std::vector<Ipv4Network> networks;
  for (const network::InterfaceFacts& interface : facts) {
    if (!interface.up || interface.loopback) continue;
    for (const network::AddressFacts& address : interface.addresses) {
      if (address.family != AF_INET) continue;
      Ipv4Network network = NetworkOf(Ipv4Of(address), std::clamp(address.prefix_length, 0, 32));
      if (std::find(networks.begin(), networks.end(), network) == networks.end()) {
        networks.push_back(network);
      }
    }
  }
  return networks;
}

std::vector<uint32_t> HostAddresses(const std::vector<Ipv4Network>& networks) {
  std::vector<uint32_t> hosts;
  for (const Ipv4Network& network : networks) {
    // 64 bits, because a /0 has 2^32 addresses.
    uint64_t size = uint64_t{1} << (32 - network.prefix);
    // A /31 is a point-to-point pair and a /32 one address: no network or
    // broadcast address to leave out.
    uint64_t first = size > 2 ? 1 : 0;
    // A /30 has size 4 and yields offsets 1 and 2; a /31 has size 2 and yields 0 and 1.
    uint64_t end = size > 2 ? size - 1 : size;
    for (uint64_t i = first; i < end; ++i) hosts.push_back(network.base + static_cast<uint32_t>(i));
  }
  // std::unique drops only neighbouring repeats, so the sort must come first. Overlapping networks
  // do produce repeats.
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

std::optional<uint32_t> BroadcastOn(const std::vector<network::InterfaceFacts>& facts, int index,
                                    uint32_t address) {
  for (const network::InterfaceFacts& interface : facts) {
    if (interface.index != index) continue;
    for (const network::AddressFacts& own : interface.addresses) {
      int prefix = std::clamp(own.prefix_length, 0, 32);
      if (own.family != AF_INET || prefix > 30) continue;
      if (NetworkOf(Ipv4Of(own), prefix) == NetworkOf(address, prefix)) return address | ~MaskOf(prefix);
    }
  }
  return std::nullopt;
}

}  // namespace ctl
