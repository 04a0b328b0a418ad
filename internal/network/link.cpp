/*
 * Asks the kernel about one link by index and turns the reply into LinkDetails. ReadLinkDetails
 * sends the request on a socket of its own and passes wire::Exchange a callback that runs
 * ParseLinkDatagram on a datagram and reports whether the reply was in it. The permanent address
 * is a direct attribute of the message, while the kind sits one level deeper, among the attributes
 * nested in IFLA_LINKINFO.
 */
#include "internal/network/link.h"

#include <errno.h>
#include <linux/if_link.h>
#include <sys/socket.h>

#include "internal/network/netlink_wire.h"

namespace network {

namespace {

using wire::Bytes;

struct LinkRequest {
  nlmsghdr header;
  ifinfomsg body;
};

std::string KindOf(Bytes link_info) {
  wire::AttributeReader attributes(link_info);
  uint16_t type;
  Bytes payload;
  while (attributes.Next(&type, &payload)) {
    if (type != IFLA_INFO_KIND) continue;
    const auto* text = reinterpret_cast<const char*>(payload.data());
    // The payload bounds the length, as a terminating zero is not guaranteed: the seven bytes of
    // bridge and its zero give six characters.
    return std::string(text, strnlen(text, payload.size()));
  }
  return "";
}

}  // namespace

base::Result<std::optional<LinkDetails>> ParseLinkDatagram(Bytes datagram, uint32_t seq) {
  base::Result<std::optional<Bytes>> body =
      wire::FindAnswerBody(datagram, seq, RTM_NEWLINK, sizeof(ifinfomsg));
  if (!body.ok()) return body.error();
  if (!body.value()) return std::optional<LinkDetails>();
  Bytes message = *body.value();
  LinkDetails details;
  details.type = wire::Load<ifinfomsg>(message).ifi_type;
  // min keeps the offset inside the message even if it ends before the header's padding.
  wire::AttributeReader attributes(
      message.subspan(std::min(NLMSG_ALIGN(sizeof(ifinfomsg)), message.size())));
  uint16_t type;
  Bytes payload;
  while (attributes.Next(&type, &payload)) {
    if (type == IFLA_PERM_ADDRESS) details.permanent.assign(payload.begin(), payload.end());
    if (type == IFLA_LINKINFO) details.kind = KindOf(payload);
  }
  return std::optional<LinkDetails>(std::move(details));
}

base::Result<LinkDetails> ReadLinkDetails(int index) {
  os::OwnFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return base::Error::Wrap("link", base::PosixError("socket", errno));
  LinkRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  // Without NLM_F_DUMP the kernel answers for the link in ifi_index alone.
  request.header.nlmsg_flags = NLM_F_REQUEST;
  // Must match the number given to ParseLinkDatagram below; a socket used for one request needs no
  // counter.
  request.header.nlmsg_seq = 1;
  request.body.ifi_family = AF_UNSPEC;
  request.body.ifi_index = index;
  // One link with its statistics: a few kilobytes.
  alignas(nlmsghdr) uint8_t buffer[32768];
  LinkDetails details;
  base::Error error = wire::Exchange(fd.get(), &request, sizeof request, buffer, [&](Bytes datagram) {
    base::Result<std::optional<LinkDetails>> reply = ParseLinkDatagram(datagram, 1);
    if (!reply.ok()) return base::Result<bool>(reply.error());
    if (reply.value()) details = *reply.value();
    return base::Result<bool>(reply.value().has_value());
  });
  if (!error.ok()) return base::Error::Wrap("link", error);
  return details;
}

}  // namespace network
