// The pure half of the interface reading: dump datagrams into facts. Every
// read is bounds-checked and copied out (netlink_wire.h), since the bytes may
// be anything and need not be aligned.
#include <errno.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "internal/network/netlink.h"
#include "internal/network/netlink_wire.h"

namespace network {
namespace {

using wire::AttributeReader;
using wire::Bytes;
using wire::Load;
using wire::Malformed;

bool IsTunnel(uint16_t type) {
  return type == ARPHRD_TUNNEL || type == ARPHRD_TUNNEL6 || type == ARPHRD_SIT ||
         type == ARPHRD_IPGRE || type == ARPHRD_IP6GRE;
}

bool AllZero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::vector<InterfaceFacts>::iterator LowerBound(std::vector<InterfaceFacts>* facts, int index) {
  return std::lower_bound(facts->begin(), facts->end(), index,
                          [](const InterfaceFacts& f, int i) { return f.index < i; });
}

// The entry for `index`, made in its sorted place when new.
InterfaceFacts& FindOrInsert(std::vector<InterfaceFacts>* facts, int index) {
  auto at = LowerBound(facts, index);
  if (at == facts->end() || at->index != index) {
    at = facts->insert(at, InterfaceFacts());
    at->index = index;
  }
  return *at;
}

InterfaceFacts* Find(std::vector<InterfaceFacts>* facts, int index) {
  auto at = LowerBound(facts, index);
  return at != facts->end() && at->index == index ? &*at : nullptr;
}

base::Error ParseLink(Bytes body, std::vector<InterfaceFacts>* facts) {
  if (body.size() < sizeof(ifinfomsg)) return Malformed();
  ifinfomsg info = Load<ifinfomsg>(body);
  InterfaceFacts& f = FindOrInsert(facts, info.ifi_index);
  f.up = (info.ifi_flags & IFF_UP) != 0;
  f.loopback = (info.ifi_flags & IFF_LOOPBACK) != 0;
  f.name.clear();
  f.hardware.clear();
  AttributeReader attributes(body.subspan(std::min(NLMSG_ALIGN(sizeof(ifinfomsg)), body.size())));
  uint16_t type;
  Bytes payload;
  // The kernel puts the name and the address among the first attributes and
  // each at most once; the forty or so after them are never looked at.
  bool have_name = false, have_address = false;
  while (!(have_name && have_address) && attributes.Next(&type, &payload)) {
    if (type == IFLA_IFNAME) {
      const auto* text = reinterpret_cast<const char*>(payload.data());
      f.name.assign(text, strnlen(text, payload.size()));
      have_name = true;
    } else if (type == IFLA_ADDRESS) {
      if (!IsTunnel(info.ifi_type) && !AllZero(payload)) {
        f.hardware.assign(payload.begin(), payload.end());
      }
      have_address = true;
    }
  }
  return base::Error();
}

base::Error ParseAddress(Bytes body, std::vector<InterfaceFacts>* facts) {
  if (body.size() < sizeof(ifaddrmsg)) return Malformed();
  ifaddrmsg header = Load<ifaddrmsg>(body);
  size_t size = header.ifa_family == AF_INET ? 4 : header.ifa_family == AF_INET6 ? 16 : 0;
  InterfaceFacts* f = Find(facts, static_cast<int>(header.ifa_index));
  if (size == 0 || f == nullptr) return base::Error();
  // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL ours;
  // elsewhere both are ours, or only IFA_ADDRESS is present.
  Bytes address, local;
  AttributeReader attributes(body.subspan(std::min(NLMSG_ALIGN(sizeof(ifaddrmsg)), body.size())));
  uint16_t type;
  Bytes payload;
  while (attributes.Next(&type, &payload)) {
    if (payload.size() != size) continue;
    if (type == IFA_ADDRESS) address = payload;
    if (type == IFA_LOCAL) local = payload;
  }
  Bytes chosen = local.empty() ? address : local;
  if (chosen.empty()) return base::Error();
  AddressFacts a;
  a.family = header.ifa_family;
  std::copy(chosen.begin(), chosen.end(), a.bytes.begin());
  a.prefix_length = header.ifa_prefixlen;
  f->addresses.push_back(a);
  return base::Error();
}

}  // namespace

base::Result<bool> ParseDumpDatagram(Bytes datagram, uint32_t seq, std::vector<InterfaceFacts>* facts) {
  return wire::VisitAnswers(datagram, seq, [&](const nlmsghdr& header, Bytes body) -> base::Result<bool> {
    // DONE and ERROR both start with an errno, negated; a dump that fails
    // part of the way through says so in its DONE.
    int32_t code = body.size() >= sizeof(int32_t) ? Load<int32_t>(body) : 0;
    base::Error error;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        if (code < 0) return wire::KernelError("dump", code);
        return true;
      case NLMSG_ERROR:
        if (body.size() < sizeof(int32_t)) return Malformed();
        if (code != 0) return wire::KernelError("dump", code);
        return true;  // a bare acknowledgement: nothing more will come
      case RTM_NEWLINK:
        error = ParseLink(body, facts);
        break;
      case RTM_NEWADDR:
        error = ParseAddress(body, facts);
        break;
      default:
        break;
    }
    if (!error.ok()) return error;
    return false;
  });
}

}  // namespace network
