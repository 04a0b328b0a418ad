// firewalld as `firewall-cmd --list-all` shows the primary interface's zone
// at run time: its target, services, ports and protocols. Rich rules, and
// zones that other active zones take sources from, are beyond this judge.
#include "ctl/doctor/firewall_reach.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

struct Zone {
  std::string target;
  std::vector<std::string> services, ports, protocols, sources;
  bool rich_rules = false;
};

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : text::SplitFields(text)) out.emplace_back(w);
  return out;
}

// "  key: value" lines under the zone's name; rich rules follow their key
// on lines of their own, indented further.
Zone ParseZone(const std::string& info) {
  Zone zone;
  bool in_rich = false;
  for (std::string_view raw : text::SplitLines(info)) {
    std::string_view line = text::TrimSpace(raw);
    if (raw.starts_with("\t") || raw.starts_with("   ")) {
      zone.rich_rules = zone.rich_rules || (in_rich && !line.empty());
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = text::TrimSpace(line.substr(colon + 1));
    in_rich = key == "rich rules";
    if (in_rich && !value.empty()) zone.rich_rules = true;
    if (key == "target") zone.target = std::string(value);
    if (key == "services") zone.services = Words(value);
    if (key == "ports") zone.ports = Words(value);
    if (key == "protocols") zone.protocols = Words(value);
    if (key == "sources") zone.sources = Words(value);
  }
  return zone;
}

// "20388/tcp" or "20000-21000/udp": whether it holds the port.
bool PortMatches(std::string_view item, bool tcp) {
  const size_t slash = item.find('/');
  if (slash == std::string_view::npos || item.substr(slash + 1) != (tcp ? "tcp" : "udp")) return false;
  return RangeHoldsPort(item.substr(0, slash), '-');
}

bool AnyPortMatches(const std::vector<std::string>& items, bool tcp) {
  for (const std::string& item : items) {
    if (PortMatches(item, tcp)) return true;
  }
  return false;
}

// Another active zone that binds sources: packets from them go there.
std::string ZoneTakingSources(const std::string& active_zones, const std::string& zone) {
  std::string current;
  for (std::string_view line : text::SplitLines(active_zones)) {
    // "public (default)": the zone's name is its first word.
    if (!line.empty() && !text::IsSpace(line[0])) current = std::string(text::SplitFields(line)[0]);
    std::string_view t = text::TrimSpace(line);
    if (t.starts_with("sources:") && current != zone && !text::TrimSpace(t.substr(8)).empty()) {
      return current;
    }
  }
  return "";
}

Decision Decide(const FirewalldFacts& f, const Zone& zone, const Packet& p) {
  const std::string proto = p.tcp ? "tcp" : "udp";
  if (zone.rich_rules) return {Decision::kUnknown, "zone " + f.zone + " has rich rules"};
  const std::string other = ZoneTakingSources(f.active_zones, f.zone);
  if (!other.empty()) {
    return {Decision::kUnknown, "zone " + other + " takes packets from the sources it binds"};
  }
  if (zone.target == "ACCEPT") return {Decision::kAccept, ""};
  for (const std::string& s : zone.services) {
    auto ports = f.service_ports.find(s);
    if (ports == f.service_ports.end()) {
      return {Decision::kUnknown, "the ports of service " + s + " could not be read"};
    }
    if (AnyPortMatches(Words(ports->second), p.tcp)) return {Decision::kAccept, ""};
  }
  if (AnyPortMatches(zone.ports, p.tcp)) return {Decision::kAccept, ""};
  for (const std::string& pr : zone.protocols) {
    if (pr == proto) return {Decision::kAccept, ""};
  }
  return {Decision::kDrop, "zone " + f.zone + " (target " + zone.target +
                               ") has neither the service zarnu-companion nor the port"};
}

}  // namespace

std::vector<Finding> JudgeFirewalld(const FirewalldFacts& firewalld, const PrimaryNetwork& network) {
  const Zone zone = ParseZone(*firewalld.zone_info);
  const std::string z = firewalld.zone.empty() ? "public" : firewalld.zone;
  return JudgeReach("firewalld", network, PrefixesIn(*firewalld.zone_info + firewalld.active_zones),
                    [&](const Packet& p) { return Decide(firewalld, zone, p); },
                    {"sudo firewall-cmd --permanent --zone=" + z +
                         " --add-service=zarnu-companion && sudo firewall-cmd --reload",
                     "read `sudo firewall-cmd --zone=" + z + " --list-all` for what it does to port 20388"});
}

}  // namespace doctor
