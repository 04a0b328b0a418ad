/*
 * Tells what a controller on the LAN will learn when it queries this machine, and which MACs a
 * power command may name. Reading and judging are kept apart: ReadIdentity fills one IdentityFacts
 * from rtnetlink, sysfs and a loopback query, and JudgeIdentity turns that struct into findings
 * without touching the system, so made-up facts can be judged too. A non-empty error in the facts
 * ends the judging with a single failure; otherwise the findings come in a fixed order: answer,
 * interface, its MAC, the list of MACs.
 */
#include "ctl/doctor/identity.h"

#include <linux/if_arp.h>

#include <chrono>

#include "ctl/client.h"
#include "ctl/doctor/machine.h"
#include "internal/network/choose.h"
#include "internal/network/interfaces.h"
#include "internal/network/netlink.h"
#include "internal/text/fields.h"
#include "internal/wire/records.h"

namespace doctor {

namespace {

// The kernel's addr_assign_type values.
enum AssignType { kPermanent = 0, kRandom = 1, kStolen = 2, kSet = 3 };

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The words that end the interface finding. For a tunnel or virtual link they include driver_kind,
// which ReadPrimary never leaves empty, so the parentheses always hold something.
std::string KindText(const IdentityFacts& facts) {
  switch (facts.kind) {
    case InterfaceKind::kWired: return "wired";
    case InterfaceKind::kWifi: return "Wi-Fi";
    case InterfaceKind::kBridge: return "a bridge";
    case InterfaceKind::kGuestBridge: return "a container or VM bridge";
    case InterfaceKind::kTunnel: return "a tunnel (" + facts.driver_kind + ")";
    case InterfaceKind::kVirtual: return "a virtual link (" + facts.driver_kind + ")";
  }
  return "";
}

// Warns only for a guest bridge or a tunnel. A plain bridge or another virtual link passes, since
// either may carry the LAN address.
Finding JudgeInterface(const IdentityFacts& facts) {
  std::string fact = "the primary interface is " + facts.interface + ", " + KindText(facts);
  const std::string lan_first = "give the LAN interface its IPv4 address: the service answers with the first "
                                "interface in index order that is up with one, and " + facts.interface +
                                " comes first";
  switch (facts.kind) {
    case InterfaceKind::kGuestBridge:
      return {"identity", Verdict::kWarn, fact + ", which a controller on the LAN cannot reach", lan_first};
    case InterfaceKind::kTunnel:
      return {"identity", Verdict::kWarn, fact + ", not the LAN", lan_first};
    default:
      return {"identity", Verdict::kOk, fact, ""};
  }
}

// Judges in order of certainty: no MAC at all, then a comparison with the permanent address, and
// only without one the kernel's assign type.
Finding JudgeMac(const IdentityFacts& facts) {
  const std::string whose = facts.interface + "'s MAC " + facts.mac;
  const std::string keep = "keep " + facts.interface + "'s MAC fixed (NetworkManager: cloned-mac-address="
                           "permanent), then query the machine again from the controller";
  // Has to come first: with both addresses empty, the code below would go on to judge a MAC that
  // is not there.
  if (facts.mac.empty()) {
    return {"identity", Verdict::kFail, facts.interface + " has no MAC, so no power command can name it",
            "make a LAN interface with a MAC the primary one"};
  }
  // A known permanent address outranks assign_type. The plain string comparison holds because
  // ReadPrimary makes both texts with network::MacText, so case and separators agree.
  if (!facts.permanent.empty()) {
    if (facts.permanent == facts.mac) return {"identity", Verdict::kOk, whose + " is its permanent address", ""};
    return {"identity", Verdict::kWarn,
            whose + " is not its permanent address " + facts.permanent + ": a controller that saved one "
            "of them will not match the other",
            keep};
  }
  // Reached only without a permanent address, as with a software bridge. An assign_type of -1,
  // left when sysfs gave no usable value, falls to the default case.
  switch (facts.assign_type) {
    case kPermanent:
      return {"identity", Verdict::kOk, whose + " is its own address", ""};
    case kRandom:
      return {"identity", Verdict::kWarn,
              whose + " is random: it changes when the interface is made again, and a controller that "
              "saved it stops matching", keep};
    case kStolen:
      return {"identity", Verdict::kWarn, whose + " is taken from another interface and changes with it", keep};
    case kSet:
      return {"identity", Verdict::kWarn, whose + " was set by a program, not given by the device", keep};
    default:
      return {"identity", Verdict::kWarn, "could not tell whether " + whose + " is permanent",
              "run zarnu-ctl doctor in the machine's own network namespace"};
  }
}

// Covers the MACs collected from the machine's interfaces, not just the primary one's, so a
// command may name a MAC other than the one in the answer.
Finding JudgeMacs(const IdentityFacts& facts) {
  if (facts.macs.empty()) {
    return {"identity", Verdict::kFail, "no interface has a MAC, so no power command can name this machine",
            "make a LAN interface with a MAC the primary one"};
  }
  std::string list;
  for (const std::string& mac : facts.macs) list += (list.empty() ? "" : ", ") + mac;
  return {"identity", Verdict::kOk,
          "a power command is carried out when it names one of " + list + " (any case, \":\" or \"-\")", ""};
}

// The service's answer on loopback, if it is the service that answers.
std::string AskService(uint16_t port) {
  // The empty string stands for "no answer". The reply is decoded only to see that it has the
  // service's format: another program on the port counts as no answer. The raw bytes are returned,
  // not the record, so the finding shows exactly what was sent.
  auto answer = ctl::Query("127.0.0.1", port, wire::EncodeNetworkRequest({}), std::chrono::seconds(2));
  if (!answer.ok()) return "";
  wire::InterfaceMetaData record;
  if (!wire::DecodeInterfaceMetaData(answer.value().bytes, record).ok()) return "";
  return answer.value().bytes;
}

// The primary interface's details, which the answer alone does not give.
void ReadPrimary(const network::InterfaceFacts& primary, IdentityFacts& facts) {
  facts.interface = primary.name;
  facts.mac = network::MacText(primary.hardware);
  std::string sys = "/sys/class/net/" + primary.name;
  auto assign = ReadWholeFile(sys + "/addr_assign_type");
  if (assign.ok()) {
    std::string_view digits = text::TrimSpace(assign.value());
    // Takes exactly one digit from 0 to 3: "1\n" is trimmed to "1" and gives kRandom. Anything
    // else leaves -1, which JudgeMac reports as unknown.
    if (digits.size() == 1 && digits[0] >= '0' && digits[0] <= '3') facts.assign_type = digits[0] - '0';
  }
  // A failed read is not an error here: default details stand in, and the other facts are still
  // reported.
  auto link = network::ReadLinkDetails(primary.index);
  network::LinkDetails details = link.ok() ? link.value() : network::LinkDetails{};
  facts.permanent = network::MacText(details.permanent);
  facts.driver_kind = details.kind.empty() ? "no driver kind" : details.kind;
  // sysfs has a "device" entry for an interface that sits on a hardware device; KindOf needs it to
  // tell a wired card from a virtual link.
  facts.kind = KindOf(primary.name, details, IsWifi(primary.name),
                      PathExists(sys + "/device"));
}

}  // namespace

std::vector<Finding> JudgeIdentity(const IdentityFacts& facts) {
  // Checked before anything else is used, because the other fields may be half filled:
  // ReadIdentity can store an answer and still end with an error.
  if (!facts.error.empty()) {
    return {{"identity", Verdict::kFail, "the query has no answer: " + facts.error,
             "bring up the LAN interface with an IPv4 address"}};
  }
  std::string source = facts.asked ? "asked the service on 127.0.0.1"
                                   : "computed as the service would, which does not answer on 127.0.0.1";
  std::vector<Finding> findings = {
      {"identity", Verdict::kOk, "a query is answered with " + facts.answer + " (" + source + ")", ""}};
  findings.push_back(JudgeInterface(facts));
  findings.push_back(JudgeMac(facts));
  findings.push_back(JudgeMacs(facts));
  return findings;
}

// The order of the tests decides. A tun and a tap device both have driver kind "tun": the tun has
// link type ARPHRD_NONE and is a tunnel, while the tap is ARPHRD_ETHER, passes that test and ends
// as virtual.
InterfaceKind KindOf(const std::string& name, const network::LinkDetails& link, bool wireless, bool device) {
  if (wireless) return InterfaceKind::kWifi;
  if (link.kind == "bridge") {
    // Bridges share one driver kind, so only the name prefix tells them apart: "br-5f1c0a2b"
    // matches "br-", while "br0" matches nothing and stays a plain bridge.
    for (const char* guest : {"docker", "virbr", "lxcbr", "lxdbr", "incusbr", "br-", "podman", "cni"}) {
      if (StartsWith(name, guest)) return InterfaceKind::kGuestBridge;
    }
    return InterfaceKind::kBridge;
  }
  bool layer3 = link.type != ARPHRD_ETHER && link.type != ARPHRD_INFINIBAND;
  if (layer3 || link.kind == "wireguard" || link.kind == "ipip" || link.kind == "gre") return InterfaceKind::kTunnel;
  if (device && link.kind.empty()) return InterfaceKind::kWired;
  return InterfaceKind::kVirtual;
}

IdentityFacts ReadIdentity(uint16_t port) {
  IdentityFacts facts;
  network::NetlinkSocket netlink;
  auto interfaces = network::ReadInterfaceFacts(netlink, network::FactsScope::kLinksAndAddresses);
  if (!interfaces.ok()) {
    facts.error = interfaces.error().text();
    return facts;
  }
  facts.macs = network::CollectMacAddresses(interfaces.value());
  const network::InterfaceFacts* primary = network::ChoosePrimaryInterface(interfaces.value());
  facts.answer = AskService(port);
  facts.asked = !facts.answer.empty();
  // Without a reply the answer is built locally and encoded in the same wire format; asked stays
  // false so the finding can say so.
  if (!facts.asked) {
    auto computed = network::GetDefaultAdapter(netlink);
    if (!computed.ok()) {
      facts.error = computed.error().text();
      return facts;
    }
    facts.answer = wire::EncodeInterfaceMetaData(computed.value());
  }
  // Must precede ReadPrimary, which takes a reference. It applies even when the service did
  // answer.
  if (primary == nullptr) {
    facts.error = "no suitable network interface found";
    return facts;
  }
  ReadPrimary(*primary, facts);
  return facts;
}

std::vector<Finding> CheckIdentity() { return JudgeIdentity(ReadIdentity(wire::kPort)); }

}  // namespace doctor
