/*
 * Asks the kernel for the route to one IPv4 address and reduces its answer to RouteFacts. To()
 * opens the socket when none is held, numbers the request and hands each datagram received to
 * ParseRouteDatagram, which picks out the reply with that number and has ParseRoute read its
 * attributes. A datagram without the reply keeps the exchange reading. An error closes the socket,
 * so the next lookup opens a new one.
 */
#include "internal/network/route.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include "internal/network/netlink_wire.h"

namespace network {

namespace {

using wire::Bytes;

// Sent as raw bytes, so the layout must match the wire: 16 + 12 + 4 + 4 = 36 bytes, with no
// padding between the fields.
struct RouteRequest {
  nlmsghdr header;
  rtmsg body;
  rtattr destination_attribute;
  uint32_t destination;  // network byte order
};

// `body` must hold a whole rtmsg, since Load checks no length; the header size passed to
// FindAnswerBody ensures it.
RouteFacts ParseRoute(Bytes body) {
  rtmsg route = wire::Load<rtmsg>(body);
  RouteFacts facts;
  facts.type = route.rtm_type;
  wire::AttributeReader attributes(body.subspan(std::min(NLMSG_ALIGN(sizeof(rtmsg)), body.size())));
  uint16_t type;
  Bytes payload;
  while (attributes.Next(&type, &payload)) {
    if (type == RTA_GATEWAY || type == RTA_VIA) facts.gateway = true;
    if (type == RTA_OIF && payload.size() == sizeof(uint32_t)) {
      facts.interface = static_cast<int>(wire::Load<uint32_t>(payload));
    }
  }
  return facts;
}

}  // namespace

base::Result<std::optional<RouteFacts>> ParseRouteDatagram(Bytes datagram, uint32_t seq) {
  base::Result<std::optional<Bytes>> body =
      wire::FindAnswerBody(datagram, seq, RTM_NEWROUTE, sizeof(rtmsg));
  if (!body.ok()) return body.error();
  if (!body.value()) return std::optional<RouteFacts>();
  return std::optional<RouteFacts>(ParseRoute(*body.value()));
}

base::Result<RouteFacts> RouteLookup::To(uint32_t address) {
  if (!fd_.valid()) fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd_.valid()) return base::Error::Wrap("route", base::PosixError("socket", errno));
  RouteRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  // A new number for each request lets the parser skip replies to any other.
  request.header.nlmsg_seq = ++seq_;
  request.body.rtm_family = AF_INET;
  request.body.rtm_dst_len = 32;
  request.destination_attribute = rtattr{RTA_LENGTH(sizeof request.destination), RTA_DST};
  request.destination = htonl(address);
  // A reply is one small message; anything longer is not ours to read.
  alignas(nlmsghdr) uint8_t buffer[4096];
  RouteFacts facts;
  base::Error error = wire::Exchange(fd_.get(), &request, sizeof request, buffer, [&](Bytes datagram) {
    base::Result<std::optional<RouteFacts>> reply = ParseRouteDatagram(datagram, seq_);
    if (!reply.ok()) return base::Result<bool>(reply.error());
    if (reply.value()) facts = *reply.value();
    return base::Result<bool>(reply.value().has_value());
  });
  if (!error.ok()) {
    fd_.reset();  // whatever is left unread goes with it
    return base::Error::Wrap("route", error);
  }
  return facts;
}

}  // namespace network
