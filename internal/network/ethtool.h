// Wake-on-LAN settings of one interface, read and set through the kernel's
// ethtool generic-netlink family ("ethtool"), as `ethtool -s IF wol g` does.
//
// Ethtool owns one NETLINK_GENERIC socket, opened with the family's number
// resolved at its first request, in the calling thread's network namespace;
// after any error it is closed and the next request opens a fresh one. It
// belongs to one thread. Setting needs CAP_NET_ADMIN; reading does not.
//
// The messages are built and read by the pure functions below, which take
// and give plain bytes, so that they can be tested without a kernel.
#ifndef ZARNU_NETWORK_ETHTOOL_H_
#define ZARNU_NETWORK_ETHTOOL_H_

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace network {

// Modes as the kernel numbers them: WAKE_MAGIC (1 << 5) is ethtool's `g`.
struct WakeSettings {
  uint32_t supported = 0;  // the modes the device can wake on
  uint32_t enabled = 0;    // the modes set now
  uint32_t bits = 0;       // the size of the kernel's bit set, sent back when setting
};

// What the kernel answered: `refused` is the errno of a refusal (EOPNOTSUPP
// for a device without wake settings, or one that cannot wake the system),
// 0 when it did what was asked and `wake` holds the reply, if any.
struct EthtoolReply {
  int refused = 0;
  WakeSettings wake;
};

// ethtool's letters for `modes`, in its order "pumbagsf"; "d" for none.
std::string WakeLetters(uint32_t modes);

class Ethtool {
 public:
  // Errors (not refusals) read "ethtool: socket: ..." or "ethtool: malformed
  // message"; a kernel without the family gives "ethtool: family not found".
  base::Result<EthtoolReply> GetWake(int index);
  // Turns `modes` on, leaving every other mode as it is.
  base::Result<EthtoolReply> EnableWake(int index, uint32_t modes, uint32_t bits);

 private:
  base::Error Open();
  base::Result<EthtoolReply> Request(const std::vector<uint8_t>& request, bool wants_settings);

  os::OwnFd fd_;
  uint16_t family_ = 0;
  uint32_t seq_ = 0;
};

// The pure halves. Requests are whole netlink messages; the parsers read one
// received datagram and skip messages of other sequence numbers, giving
// nothing until the reply to `seq` is in it.
namespace ethtool_message {

std::vector<uint8_t> FamilyRequest(uint32_t seq);
// The family's number, or the errno the kernel refused with (as a negative).
base::Result<std::optional<int>> ParseFamilyReply(std::span<const uint8_t> datagram, uint32_t seq);

std::vector<uint8_t> WakeGetRequest(uint16_t family, uint32_t seq, int index);
std::vector<uint8_t> WakeSetRequest(uint16_t family, uint32_t seq, int index, uint32_t modes, uint32_t bits);
// A GET reply (settings) or the kernel's acknowledgement of a SET (or its
// refusal of either).
base::Result<std::optional<EthtoolReply>> ParseReply(std::span<const uint8_t> datagram, uint32_t seq,
                                                     uint16_t family);

}  // namespace ethtool_message

}  // namespace network

#endif  // ZARNU_NETWORK_ETHTOOL_H_
