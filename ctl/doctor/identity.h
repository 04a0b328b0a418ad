// The doctor's "identity" check: what the controller will see of this
// machine, and which MACs a power command may name.
//
// The identity is the service's own answer to a device query on loopback
// when it serves the port, else the answer computed with the service's
// choice and encoder (the finding says which). Then the primary interface
// (the service's choice) and its kind: wired, Wi-Fi, a bridge, a container
// or VM bridge such as docker0 (which that choice can pick), a tunnel or
// another virtual link; whether its MAC is its permanent address (a random
// or changed MAC stops matching the one a controller saved); and every MAC
// the service acts on, by the service's own rule.
//
// ReadIdentity gathers the facts through rtnetlink and sysfs (whose
// /sys/class/net shows the namespace it was mounted in: what it does not
// show stays unknown), JudgeIdentity judges them. Single-threaded.
#ifndef ZARNU_CTL_DOCTOR_IDENTITY_H_
#define ZARNU_CTL_DOCTOR_IDENTITY_H_

#include <string>
#include <vector>

#include "ctl/doctor/finding.h"
#include "internal/network/link.h"

namespace doctor {

enum class InterfaceKind { kWired, kWifi, kBridge, kGuestBridge, kTunnel, kVirtual };

struct IdentityFacts {
  std::string error;   // why there is no identity; empty when there is one
  std::string answer;  // the query's answer, byte for byte
  bool asked = false;  // from the running service, not computed
  std::string interface;
  InterfaceKind kind = InterfaceKind::kWired;
  std::string driver_kind;        // "veth", "tun", ...: named for kVirtual and kTunnel
  std::string mac;                // lower-case MAC text; empty without one
  std::string permanent;          // the permanent address's text; empty when it has none
  int assign_type = -1;           // sysfs addr_assign_type; -1 unknown
  std::vector<std::string> macs;  // the MACs a datagram may name
};

std::vector<Finding> JudgeIdentity(const IdentityFacts& facts);

// The kind of an interface from its name, link details and sysfs entries.
InterfaceKind KindOf(const std::string& name, const network::LinkDetails& link, bool wireless, bool device);

IdentityFacts ReadIdentity(uint16_t port);

std::vector<Finding> CheckIdentity();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_IDENTITY_H_
