// The choice of the primary interface and of the own MAC list, as pure
// functions over interface facts. No state, no system calls: any thread.
#ifndef ZARNU_NETWORK_CHOOSE_H_
#define ZARNU_NETWORK_CHOOSE_H_

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/network/interfaces.h"
#include "internal/network/netlink.h"

namespace network {

// Two lower-case hex digits per byte joined by ":"; empty for no bytes.
std::string MacText(std::span<const uint8_t> hardware);

// The first four bytes of the mask of `prefix_length` bits, "%d.%d.%d.%d".
// Also right for an IPv4-mapped IPv6 address, whose 16-byte mask starts the
// same way.
std::string MaskText(int prefix_length);

// The first interface (in the order given) that is up, not loopback and
// holds an IPv4 address (or an IPv4-mapped IPv6 one), and through `address`,
// if not null, that address; null when there is none. It points into `facts`.
const InterfaceFacts* ChoosePrimaryInterface(const std::vector<InterfaceFacts>& facts,
                                             const AddressFacts** address = nullptr);

// That interface as the device query answers it: its first such address and
// upper-case MAC text; else "no suitable network interface found".
base::Result<InterfaceMetaData> ChooseDefaultAdapter(const std::vector<InterfaceFacts>& facts,
                                                     const std::string& host_name);

// Lower-case MAC texts of every non-loopback interface with a hardware
// address, up or down, duplicates kept.
std::vector<std::string> CollectMacAddresses(const std::vector<InterfaceFacts>& facts);

}  // namespace network

#endif  // ZARNU_NETWORK_CHOOSE_H_
