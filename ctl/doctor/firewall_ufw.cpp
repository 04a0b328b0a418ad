// ufw as `ufw status verbose` shows it: its rules in order, the first that
// matches decides, else the default incoming policy. Its own chains before
// the user's (before.rules) accept nothing new to the port from the LAN.
#include "ctl/doctor/firewall_reach.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

constexpr std::string_view kApp = "zarnu-companion";

std::string Joined(const std::vector<std::string_view>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (out.empty() ? "" : " ") + std::string(words[i]);
  return out;
}

// "20388/tcp", "20000:21000", "22,20388/udp": whether it holds the port.
bool PortsMatch(std::string_view ports, bool tcp) {
  const size_t slash = ports.find('/');
  if (slash != std::string_view::npos) {
    std::string_view proto = ports.substr(slash + 1);
    if (proto != (tcp ? "tcp" : "udp")) return false;
    ports = ports.substr(0, slash);
  }
  for (std::string_view one : SplitList(ports, ',')) {
    if (RangeHoldsPort(one, ':')) return true;
  }
  return false;
}

// ports= of an application profile: items joined by "|".
bool AppMatches(std::string_view ports, bool tcp) {
  for (std::string_view item : SplitList(ports, '|')) {
    if (PortsMatch(item, tcp)) return true;
  }
  return false;
}

struct Rule {
  std::string line, to, action, from;
};

struct Status {
  bool active = false;
  std::string incoming;  // "deny", "reject", "allow"
  std::vector<Rule> rules;
};

Status ParseStatus(const std::string& status) {
  Status out;
  bool in_rules = false;
  for (std::string_view line : text::SplitLines(status)) {
    if (line.starts_with("Status: ")) out.active = text::TrimSpace(line.substr(8)) == "active";
    if (line.starts_with("Default: ")) {
      std::vector<std::string_view> f = text::SplitFields(line.substr(9));
      if (f.size() >= 2 && f[1].starts_with("(incoming)")) out.incoming = std::string(f[0]);
    }
    if (line.starts_with("--")) {
      in_rules = true;
      continue;
    }
    if (!in_rules || text::TrimSpace(line).empty() || line.find("(v6)") != line.npos) continue;
    // To, then the action ("ALLOW IN"), then From: a long To leaves one
    // blank before the action, so the action's words mark the columns.
    std::vector<std::string_view> f;
    for (std::string_view w : text::SplitFields(line.substr(0, line.find(" # ")))) {
      if (!w.starts_with("(log")) f.push_back(w);
    }
    for (size_t k = 1; k + 2 < f.size(); ++k) {
      const bool verb = f[k] == "ALLOW" || f[k] == "DENY" || f[k] == "REJECT" || f[k] == "LIMIT";
      if (!verb || (f[k + 1] != "IN" && f[k + 1] != "OUT" && f[k + 1] != "FWD")) continue;
      out.rules.push_back({std::string(text::TrimSpace(line)), Joined(f, 0, k),
                           Joined(f, k, k + 2), Joined(f, k + 2, f.size())});
      break;
    }
  }
  return out;
}

// Whether the rule's To column holds the packet: "[ADDRESS] PORTS|APP|Anywhere [on IF]".
std::optional<bool> ToMatches(const UfwFacts& ufw, const Rule& rule, const Packet& p) {
  std::vector<std::string_view> f = text::SplitFields(rule.to);
  if (f.size() >= 2 && f[f.size() - 2] == "on") {
    if (f.back() != p.interface) return false;
    f.resize(f.size() - 2);
  }
  // With verbose, a profile's rule shows its ports and then the profile's
  // name: "20388/tcp (zarnu-companion)". The ports decide.
  if (f.size() >= 2 && f.back().starts_with("(") && f.back().ends_with(")")) f.pop_back();
  if (f.empty()) return std::nullopt;
  if (std::optional<Prefix> to = ParsePrefix(f[0])) {
    if (!Contains(*to, p.destination)) return false;
    f.erase(f.begin());
  } else if (f[0] == "Anywhere" && f.size() > 1) {
    f.erase(f.begin());
  }
  if (f.size() != 1) return std::nullopt;
  if (f[0] == "Anywhere") return true;
  auto app = ufw.apps.find(std::string(f[0]));
  if (app != ufw.apps.end()) return AppMatches(app->second, p.tcp);
  if (f[0].find_first_not_of("0123456789,:/tcpudp") == std::string_view::npos) {
    return PortsMatch(f[0], p.tcp);
  }
  return std::nullopt;  // a profile whose ports it could not read
}

std::optional<bool> FromMatches(const Rule& rule, const Packet& p) {
  std::vector<std::string_view> f = text::SplitFields(rule.from);
  if (f.size() >= 2 && f[f.size() - 2] == "on") f.resize(f.size() - 2);
  if (f.size() != 1) return std::nullopt;  // a source port: the sender picks it
  if (f[0] == "Anywhere") return true;
  std::optional<Prefix> from = ParsePrefix(f[0]);
  if (!from) return std::nullopt;
  return Contains(*from, p.source);
}

Decision Beyond(const Rule& rule) {
  return {Decision::kUnknown, "its rule \"" + rule.line + "\" is beyond what the doctor reads"};
}

Decision Decide(const UfwFacts& ufw, const Status& status, const Packet& p) {
  for (const Rule& rule : status.rules) {
    std::vector<std::string_view> action = text::SplitFields(rule.action);
    if (action.size() >= 2 && action[1] != "IN") continue;  // OUT and FWD leave the input alone
    std::optional<bool> to = ToMatches(ufw, rule, p);
    std::optional<bool> from = FromMatches(rule, p);
    if ((to && !*to) || (from && !*from)) continue;
    if (!to || !from) return Beyond(rule);
    if (action[0] == "ALLOW" || action[0] == "LIMIT") return {Decision::kAccept, ""};
    if (action[0] == "DENY" || action[0] == "REJECT") {
      return {Decision::kDrop, "its rule \"" + rule.line + "\""};
    }
    return Beyond(rule);
  }
  if (status.incoming == "allow") return {Decision::kAccept, ""};
  if (status.incoming == "deny" || status.incoming == "reject") {
    return {Decision::kDrop, "default " + status.incoming + " (incoming), and no rule allows " +
                                 std::string(kApp)};
  }
  return {Decision::kUnknown, "no default incoming policy in its status"};
}

}  // namespace

std::vector<Finding> JudgeUfw(const UfwFacts& ufw, const PrimaryNetwork& network) {
  const Status status = ParseStatus(*ufw.status);
  if (!status.active) {
    return {{"firewall", Verdict::kOk, "ufw is inactive (ufw status), though ufw.conf enables it", ""}};
  }
  UfwFacts known = ufw;
  if (!known.apps.count(std::string(kApp))) known.apps[std::string(kApp)] = "20388/tcp|20388/udp";
  return JudgeReach("ufw", network, PrefixesIn(*ufw.status),
                    [&](const Packet& p) { return Decide(known, status, p); },
                    {"sudo ufw allow from " + NetworkText(network) + " to any app zarnu-companion",
                     "read `sudo ufw status verbose` for what the rule does to port 20388"});
}

}  // namespace doctor
