// The firewall check's reader: the primary interface as the service picks
// it, then what ufw, firewalld and nft themselves say. Every program runs
// through the service's runner with a deadline, so a hung bus cannot hold
// the doctor.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>

#include "ctl/doctor/firewall.h"
#include "ctl/doctor/machine.h"
#include "internal/network/choose.h"
#include "internal/network/netlink.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

// A file that cannot be read reads as empty: no profile, no setting.
std::string ReadFile(const std::string& path) {
  base::Result<std::string> text = ReadWholeFile(path);
  return text.ok() ? text.value() : "";
}

// Gives nothing when the interfaces cannot be read or no interface with an address is chosen;
// CheckFirewall then carries on without a network.
std::optional<PrimaryNetwork> ReadPrimaryNetwork() {
  auto facts = network::ReadInterfaceFacts(network::FactsScope::kLinksAndAddresses);
  if (!facts.ok()) return std::nullopt;
  const network::AddressFacts* address = nullptr;
  const network::InterfaceFacts* primary = network::ChoosePrimaryInterface(facts.value(), &address);
  if (!primary || !address) return std::nullopt;
  // An address of the other family is read as IPv4 mapped into IPv6: its last four of 16 bytes are
  // the IPv4 address, and its prefix length counts 96 bits more, so a /120 becomes a /24.
  const uint8_t* b = address->bytes.data() + (address->family == AF_INET ? 0 : 12);
  return PrimaryNetwork{primary->name,
                        uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3],
                        address->family == AF_INET ? address->prefix_length
                                                   : address->prefix_length - 96};
}

// name -> ports= of every profile under /etc/ufw/applications.d.
std::map<std::string, std::string> ReadUfwApps() {
  std::map<std::string, std::string> apps;
  const std::string dir = "/etc/ufw/applications.d/";
  base::Result<std::vector<std::string>> files = ListDirectory(dir);
  if (!files.ok()) return apps;
  for (const std::string& file : files.value()) {
    std::string name;
    // The lines are views: the file's text must outlive the loop.
    const std::string profile = ReadFile(dir + file);
    for (std::string_view line : text::SplitLines(profile)) {
      line = text::TrimSpace(line);
      if (line.starts_with("[") && line.ends_with("]")) name = line.substr(1, line.size() - 2);
      // A ports line counts for the last section header above it. The name starts empty for each
      // file, so a ports line ahead of any header is ignored; a profile named twice keeps the last
      // ports read.
      if (line.starts_with("ports=") && !name.empty()) apps[name] = std::string(line.substr(6));
    }
  }
  return apps;
}

UfwFacts ReadUfw(bool root) {
  UfwFacts ufw;
  const std::string conf = ReadFile("/etc/ufw/ufw.conf");
  for (std::string_view line : text::SplitLines(conf)) {
    line = text::TrimSpace(line);
    // Once a line has enabled it, later lines cannot undo that. The whole trimmed line is
    // compared, so a commented-out setting does not match.
    ufw.enabled = ufw.enabled || line == "ENABLED=yes" || line == "ENABLED=\"yes\"";
  }
  // Without root the status stays unset while enabled is true, which tells the judge that rules
  // exist but were not read.
  if (!ufw.enabled || !root) return ufw;
  if (auto status = RunQueryProgram("ufw", {"status", "verbose"}); status.ok()) {
    ufw.status = status.value();
  }
  ufw.apps = ReadUfwApps();
  return ufw;
}

// A failed query and one that printed nothing both come back empty, so callers test a single case.
std::string Trimmed(const base::Result<std::string>& r) {
  return r.ok() ? std::string(text::TrimSpace(r.value())) : "";
}

FirewalldFacts ReadFirewalld(const std::string& interface) {
  FirewalldFacts f;
  // Compared whole, as "not running" also contains the word. A failed query counts as not running.
  f.running = Trimmed(RunQueryProgram("firewall-cmd", {"--state"})) == "running";
  if (!f.running) return f;
  f.zone = Trimmed(RunQueryProgram("firewall-cmd", {"--get-zone-of-interface=" + interface}));
  // An interface bound to no zone falls under the default zone.
  if (f.zone.empty()) f.zone = Trimmed(RunQueryProgram("firewall-cmd", {"--get-default-zone"}));
  auto info = RunQueryProgram("firewall-cmd", {"--zone=" + f.zone, "--list-all"});
  // Without the zone's listing there is nothing to judge, so the error is kept and zone_info stays
  // unset.
  if (!info.ok()) {
    f.error = info.error().text();
    return f;
  }
  f.zone_info = info.value();
  f.active_zones = Trimmed(RunQueryProgram("firewall-cmd", {"--get-active-zones"}));
  for (std::string_view line : text::SplitLines(*f.zone_info)) {
    line = text::TrimSpace(line);
    if (!line.starts_with("services:")) continue;
    // The zone lists services by name only, so each one's ports take a query of their own. 9 is
    // the length of "services:".
    for (std::string_view s : text::SplitFields(line.substr(9))) {
      auto service = RunQueryProgram("firewall-cmd", {"--info-service=" + std::string(s)});
      // A service that cannot be queried is left out of the map, and the others are still read.
      if (!service.ok()) continue;
      for (std::string_view l : text::SplitLines(service.value())) {
        l = text::TrimSpace(l);
        // Matched at the start of the trimmed line, so "source-ports:" is not mistaken for it.
        if (l.starts_with("ports:")) f.service_ports[std::string(s)] = text::TrimSpace(l.substr(6));
      }
    }
  }
  return f;
}

NftFacts ReadNft(bool root) {
  NftFacts nft;
  if (!root) {
    nft.error = "reading it needs root";
    return nft;
  }
  auto ruleset = RunQueryProgram("nft", {"list", "ruleset"});
  // Either the ruleset or the error is set, not both.
  if (ruleset.ok()) nft.ruleset = ruleset.value();
  else nft.error = ruleset.error().text();
  // The kernel lists here the tables of the older iptables interface, which nft does not print.
  // They are read even if nft failed, and joined as "filter, nat".
  const std::string legacy = ReadFile("/proc/net/ip_tables_names");
  for (std::string_view t : text::SplitFields(legacy)) {
    nft.legacy_tables += (nft.legacy_tables.empty() ? "" : ", ") + std::string(t);
  }
  return nft;
}

}  // namespace

std::vector<Finding> CheckFirewall() {
  FirewallFacts facts;
  // Comes first because firewalld's zone is looked up by this interface's name.
  facts.network = ReadPrimaryNetwork();
  facts.root = geteuid() == 0;
  facts.ufw = ReadUfw(facts.root);
  facts.firewalld = ReadFirewalld(facts.network ? facts.network->interface : "");
  facts.nft = ReadNft(facts.root);
  return JudgeFirewall(facts);
}

}  // namespace doctor
