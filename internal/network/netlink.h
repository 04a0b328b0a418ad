// Interface facts: what the kernel says about each network interface, read
// through rtnetlink.
//
// ReadInterfaceFacts dumps the links (and, when asked, the addresses) on
// every call; no data is kept between calls. Without a NetlinkSocket it opens
// a fresh NETLINK_ROUTE socket in the calling thread's network namespace and
// closes it before it returns; given one, it reuses that socket. The receive
// buffer lives on the caller's stack, so any number of threads may call it at
// once (each with a socket of its own, or none) and threads that never read
// cost nothing.
//
// ParseDumpDatagram is the pure half, kept apart so that it can be fed any
// bytes at all: whatever it is given, it reads nothing outside them.
#ifndef ZARNU_NETWORK_NETLINK_H_
#define ZARNU_NETWORK_NETLINK_H_

#include <stdint.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace network {

struct AddressFacts {
  int family = 0;                   // AF_INET (first 4 bytes used) or AF_INET6
  std::array<uint8_t, 16> bytes{};  // the local end on point-to-point links
  int prefix_length = 0;
};

struct InterfaceFacts {
  int index = 0;
  std::string name;
  bool up = false;  // administratively up; says nothing about the carrier
  bool loopback = false;
  // Empty when there is no MAC: no link-layer address, an all-zero one, or
  // the IP address that IP-in-IP, SIT and GRE tunnels report in its place.
  std::vector<uint8_t> hardware;
  // In the kernel's order: IPv4 first, a primary before its secondaries.
  std::vector<AddressFacts> addresses;
};

enum class FactsScope { kLinks, kLinksAndAddresses };

// One socket for many readings, which saves opening and closing one per
// reading. It is opened at its first reading, in the calling thread's network
// namespace, and reads that namespace for as long as it lives: its keeper
// must not move to another (the serving loops keep one each, callers that
// move between namespaces, such as tests, use none). After any error the
// socket is closed and the next reading opens a fresh one, so no message of a
// broken dump is left for the next dump to read; each dump also has a
// sequence number of its own. Owns the socket; move-only; one thread at a
// time may read through it.
class NetlinkSocket {
 public:
  NetlinkSocket() = default;

 private:
  friend base::Result<std::vector<InterfaceFacts>> ReadInterfaceFacts(NetlinkSocket& socket,
                                                                      FactsScope scope);

  os::OwnFd fd_;
  uint32_t last_seq_ = 0;
};

// Every interface, sorted by ascending index. Error texts start with
// "netlinkrib: ", e.g. "netlinkrib: socket: too many open files".
base::Result<std::vector<InterfaceFacts>> ReadInterfaceFacts(FactsScope scope);
base::Result<std::vector<InterfaceFacts>> ReadInterfaceFacts(NetlinkSocket& socket, FactsScope scope);

// Folds one received datagram of the dump with sequence number `seq` into
// `facts`, which stays sorted by index: RTM_NEWLINK adds or updates an
// interface, RTM_NEWADDR appends to a known interface (an address of an
// interface that appeared after the link dump is dropped). Messages of other
// sequence numbers are ignored. True once the dump is complete; an error for
// a malformed datagram or an error the kernel reports.
base::Result<bool> ParseDumpDatagram(std::span<const uint8_t> datagram, uint32_t seq,
                                     std::vector<InterfaceFacts>* facts);

}  // namespace network

#endif  // ZARNU_NETWORK_NETLINK_H_
