// The kernel half of the ethtool netlink: one generic-netlink socket, the
// family resolved once per socket, each request one exchange.
#include <errno.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include "internal/network/ethtool.h"
#include "internal/network/netlink_wire.h"

namespace network {
namespace {

// The family's reply lists every operation of the family, a few KiB; wake
// replies are far smaller.
constexpr size_t kReceiveBufferSize = 16 * 1024;

}  // namespace

// Opens the socket and asks the kernel for the family's number. A failure at either step leaves
// fd_ closed, so a valid fd_ implies that family_ was resolved on it.
base::Error Ethtool::Open() {
  fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
  if (!fd_.valid()) return base::PosixError("socket", errno);
  std::vector<uint8_t> request = ethtool_message::FamilyRequest(++seq_);
  alignas(nlmsghdr) uint8_t buffer[kReceiveBufferSize];
  int family = 0;
  base::Error error = wire::Exchange(fd_.get(), request.data(), request.size(), buffer, [&](wire::Bytes datagram) {
    base::Result<std::optional<int>> reply = ethtool_message::ParseFamilyReply(datagram, seq_);
    if (!reply.ok()) return base::Result<bool>(reply.error());
    // The callback's result says whether this datagram held the reply to seq_.
    if (reply.value()) family = *reply.value();
    return base::Result<bool>(reply.value().has_value());
  });
  // A refusal comes as a negative errno, such as -2 for ENOENT, and lands here along with a zero.
  if (error.ok() && family <= 0) error = base::Error::New("family not found");
  if (!error.ok()) {
    fd_.reset();
    return error;
  }
  family_ = static_cast<uint16_t>(family);
  return base::Error();
}

// `request` must carry the current seq_, because replies are matched against it. A refusal by the
// kernel is a value, not an error, and keeps the socket open.
base::Result<EthtoolReply> Ethtool::Request(const std::vector<uint8_t>& request, bool wants_settings) {
  alignas(nlmsghdr) uint8_t buffer[kReceiveBufferSize];
  EthtoolReply reply;
  base::Error error = wire::Exchange(fd_.get(), request.data(), request.size(), buffer, [&](wire::Bytes datagram) {
    base::Result<std::optional<EthtoolReply>> parsed = ethtool_message::ParseReply(datagram, seq_, family_);
    if (!parsed.ok()) return base::Result<bool>(parsed.error());
    if (parsed.value()) reply = *parsed.value();
    return base::Result<bool>(parsed.value().has_value());
  });
  // ParseModes rejects a bit set of size 0, so zero bits without a refusal mean a bare
  // acknowledgement, which cannot answer a read.
  if (error.ok() && wants_settings && reply.refused == 0 && reply.wake.bits == 0) {
    error = base::Error::New("no wake settings in the reply");
  }
  if (!error.ok()) {
    fd_.reset();  // whatever is left unread goes with it
    return base::Error::Wrap("ethtool", error);
  }
  return reply;
}

base::Result<EthtoolReply> Ethtool::GetWake(int index) {
  if (!fd_.valid()) {
    if (base::Error error = Open(); !error.ok()) return base::Error::Wrap("ethtool", error);
  }
  // Built only after Open, which sets family_ and uses up a sequence number: on a fresh object
  // Open sends 1 and this request 2.
  return Request(ethtool_message::WakeGetRequest(family_, ++seq_, index), true);
}

base::Result<EthtoolReply> Ethtool::EnableWake(int index, uint32_t modes, uint32_t bits) {
  if (!fd_.valid()) {
    if (base::Error error = Open(); !error.ok()) return base::Error::Wrap("ethtool", error);
  }
  // A setting is answered by an acknowledgement without settings, hence false.
  return Request(ethtool_message::WakeSetRequest(family_, ++seq_, index, modes, bits), false);
}

}  // namespace network
