// The doctor's "firewall" check: what this machine's own firewall does with
// a TCP connection and a UDP datagram to port 20388 from the primary
// interface's network, the network a controller on the LAN sends from.
//
// ufw, firewalld and a plain nftables ruleset are each judged from what
// their own tools print (FirewallFacts), by pure functions the tests drive
// with tables. A firewall that accepts the port from part of the network
// only (the controller's address, say) is ok, and the finding names the
// sources. What the judges do not model (marks, named sets, rate limits,
// rich rules, rules the ruleset's tools translated) makes a warning, never
// an ok.
//
// CheckFirewall reads the machine (the primary interface through
// internal/network, the tools through the service's runner) and only reads.
// Not thread-safe: it runs programs one after another.
#ifndef ZARNU_CTL_DOCTOR_FIREWALL_H_
#define ZARNU_CTL_DOCTOR_FIREWALL_H_

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ctl/doctor/finding.h"

namespace doctor {

// The primary interface's name, own address and prefix (host byte order).
struct PrimaryNetwork {
  std::string interface;
  uint32_t address = 0;
  int prefix_length = 0;
};

// An unread program's output is nullopt; `why` then says why it was not read.
struct UfwFacts {
  bool enabled = false;                  // ENABLED=yes in /etc/ufw/ufw.conf
  std::optional<std::string> status;     // `ufw status verbose`
  std::map<std::string, std::string> apps;  // profile name -> its ports= value
};

struct FirewalldFacts {
  bool running = false;                  // `firewall-cmd --state`
  std::string zone;                      // the primary interface's zone, or the default
  std::optional<std::string> zone_info;  // `firewall-cmd --zone=Z --list-all`
  std::string active_zones;              // `firewall-cmd --get-active-zones`
  std::map<std::string, std::string> service_ports;  // service -> its "ports:" value
  std::string error;                     // why zone_info is absent
};

struct NftFacts {
  std::optional<std::string> ruleset;    // `nft list ruleset`
  std::string error;                     // why it is absent
  std::string legacy_tables;             // /proc/net/ip_tables_names
};

struct FirewallFacts {
  std::optional<PrimaryNetwork> network;
  bool root = false;
  UfwFacts ufw;
  FirewalldFacts firewalld;
  NftFacts nft;
};

// The check's findings over gathered facts.
std::vector<Finding> JudgeFirewall(const FirewallFacts& facts);

// Gathers the facts of this machine and judges them.
std::vector<Finding> CheckFirewall();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_FIREWALL_H_
