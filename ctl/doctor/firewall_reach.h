// What the firewall judges share: a packet from the primary network to the
// port, a firewall's decision on it, and the findings made by asking a
// decision for sources across the network.
//
// Internal to the firewall check. Pure functions; safe from any thread.
#ifndef ZARNU_CTL_DOCTOR_FIREWALL_REACH_H_
#define ZARNU_CTL_DOCTOR_FIREWALL_REACH_H_

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/doctor/finding.h"
#include "ctl/doctor/firewall.h"

namespace doctor {

inline constexpr int kPort = 20388;

// A new connection or datagram from `source` to the machine's own address.
struct Packet {
  bool tcp = false;
  uint32_t source = 0;
  uint32_t destination = 0;
  std::string interface;
};

struct Decision {
  enum Kind { kAccept, kDrop, kUnknown };
  Kind kind = kUnknown;
  std::string why;  // for kDrop and kUnknown: the rule or policy, briefly
};

using DecideFn = std::function<Decision(const Packet&)>;

struct Prefix {
  uint32_t address = 0;
  int length = 32;
};

// "10.0.0.2" or "10.0.0.0/24" (a dotted quad, then an optional /0-32).
std::optional<Prefix> ParsePrefix(std::string_view text);
bool Contains(const Prefix& prefix, uint32_t address);
std::string PrefixText(const Prefix& prefix);
// The network's own prefix: "10.0.0.0/24".
std::string NetworkText(const PrimaryNetwork& network);

// The pieces of text between `separator`s, blanks around them trimmed,
// empty ones left out.
std::vector<std::string_view> SplitList(std::string_view text, char separator);

// Whether "N" or "LOW<separator>HIGH" holds the port; a range that is not
// numbers holds nothing.
bool RangeHoldsPort(std::string_view range, char separator);

// Every address or prefix written in text, between blanks, commas, braces,
// quotes and dashes, in order.
std::vector<Prefix> PrefixesIn(std::string_view text);

// What a firewall names its remedies with.
struct Remedies {
  std::string drop;     // when it drops the port from the whole network
  std::string unknown;  // when it could not be judged
};

// Findings of `firewall` ("ufw", "firewalld", "nftables"): decide for each
// protocol asked for a source of each prefix of `mentioned` inside the
// network and for one source that none of them holds. One finding when TCP
// and UDP fare alike, else one each.
std::vector<Finding> JudgeReach(std::string_view firewall, const PrimaryNetwork& network,
                                const std::vector<Prefix>& mentioned, const DecideFn& decide,
                                const Remedies& remedies);

// The judges, each of one firewall found active. `status`, `zone_info` and
// `ruleset` are present.
std::vector<Finding> JudgeUfw(const UfwFacts& ufw, const PrimaryNetwork& network);
std::vector<Finding> JudgeFirewalld(const FirewalldFacts& firewalld, const PrimaryNetwork& network);
std::vector<Finding> JudgeNft(const std::string& ruleset, const PrimaryNetwork& network);

// Whether the ruleset has a chain on a hook an incoming IPv4 packet passes.
bool NftFilters(const std::string& ruleset);

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_FIREWALL_REACH_H_
