// The rtnetlink dump parser on arbitrary buffers. The first 4 bytes are the
// dump's sequence number, the rest one datagram, folded in twice as a dump
// of links and then of addresses would be. Beyond reading nothing outside the
// buffer (ASan's part): the facts stay sorted by unique index and hold only
// what a datagram can carry. The same datagram goes to the route lookup's
// parser and to the ethtool netlink's reply parsers, which must read nothing
// outside it either.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <span>
#include <vector>

#include "fuzz/support.h"
#include "internal/network/ethtool.h"
#include "internal/network/netlink.h"
#include "internal/network/route.h"

namespace {

void CheckFacts(const std::vector<network::InterfaceFacts>& facts, size_t size) {
  for (size_t i = 1; i < facts.size(); ++i) {
    fuzz::Check(facts[i - 1].index < facts[i].index, "facts not sorted by unique index");
  }
  for (const network::InterfaceFacts& f : facts) {
    fuzz::Check(f.name.find('\0') == std::string::npos, "name holds a NUL");
    fuzz::Check(f.hardware.size() <= size, "hardware address longer than the datagram");
    fuzz::Check(std::any_of(f.hardware.begin(), f.hardware.end(), [](uint8_t b) { return b != 0; }) ||
                    f.hardware.empty(),
                "all-zero hardware address kept");
    for (const network::AddressFacts& a : f.addresses) {
      fuzz::Check(a.family == AF_INET || a.family == AF_INET6, "address of another family");
      fuzz::Check(a.prefix_length >= 0 && a.prefix_length <= 255, "prefix length out of range");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seq = 0;
  size_t head = std::min(size, sizeof seq);
  memcpy(&seq, data, head);
  std::span<const uint8_t> datagram(data + head, size - head);

  std::vector<network::InterfaceFacts> facts;
  for (int pass = 0; pass < 2; ++pass) {
    base::Result<bool> done = network::ParseDumpDatagram(datagram, seq, &facts);
    fuzz::Check(done.ok() || !done.error().text().empty(), "error without text");
    CheckFacts(facts, datagram.size());
  }
  base::Result<std::optional<network::RouteFacts>> route = network::ParseRouteDatagram(datagram, seq);
  fuzz::Check(route.ok() || !route.error().text().empty(), "route error without text");
  // The family number rides in the sequence number's low half, as any value.
  uint16_t family = static_cast<uint16_t>(seq);
  base::Result<std::optional<network::EthtoolReply>> wake = network::ethtool_message::ParseReply(datagram, seq, family);
  fuzz::Check(wake.ok() || !wake.error().text().empty(), "ethtool error without text");
  if (wake.ok() && wake.value()) {
    fuzz::Check(wake.value()->refused >= 0 && wake.value()->refused < 4096, "refusal out of errno range");
  }
  base::Result<std::optional<int>> id = network::ethtool_message::ParseFamilyReply(datagram, seq);
  fuzz::Check(id.ok() || !id.error().text().empty(), "family error without text");
  return 0;
}
