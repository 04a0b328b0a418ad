// Interface inspection: the machine's primary interface and its own MACs.
//
// Every call reads the kernel afresh through rtnetlink; nothing is cached.
// The forms without a socket open one of their own for the call; those given
// a NetlinkSocket (netlink.h) read through it, which the caller owns and
// keeps. Safe from any number of threads at once, each with a socket of its
// own or none.
#ifndef ZARNU_NETWORK_INTERFACES_H_
#define ZARNU_NETWORK_INTERFACES_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/network/netlink.h"
#include "internal/wire/records.h"

namespace network {

// The primary interface, as the device query server answers it (records.h).
using wire::InterfaceMetaData;

// The first interface in index order that is up, not loopback and holds an
// IPv4 address, with its first IPv4 address; or "no suitable network
// interface found".
base::Result<InterfaceMetaData> GetDefaultAdapter();
base::Result<InterfaceMetaData> GetDefaultAdapter(NetlinkSocket& netlink);

// Lower-case MAC texts of every non-loopback interface that has a hardware
// address, up or down, in index order. Empty when interfaces can't be read.
std::vector<std::string> GetAllMacAddresses();
std::vector<std::string> GetAllMacAddresses(NetlinkSocket& netlink);

// "-" to ":" and lower case; nothing is validated.
std::string NormalizeMac(std::string_view mac);

}  // namespace network

#endif  // ZARNU_NETWORK_INTERFACES_H_
