/*
 * Judges whether the port can be reached from the primary network by asking a firewall's decision
 * function about sample sources rather than every address. JudgeReach runs JudgeProtocol once for
 * TCP and once for UDP; each run takes one source from each mentioned prefix inside the network,
 * plus one that no such prefix holds, and folds the decisions into a Reach. Facts carry the
 * placeholder PROTO until MakeFinding, so that the two runs can be compared and merged. The
 * prefix, list and range helpers work on IPv4 addresses held as 32-bit numbers, the first octet
 * highest.
 */
#include "ctl/doctor/firewall_reach.h"

#include <charconv>

#include "ctl/address.h"
#include "internal/os/address.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

// Length 0 is apart because shifting a 32-bit value by 32 is undefined. Length 24 gives
// 0xffffff00; the length must be within 0 to 32.
uint32_t Mask(int length) { return length == 0 ? 0 : ~uint32_t{0} << (32 - length); }

std::string Dotted(uint32_t address) {
  const uint8_t bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                            uint8_t(address)};
  std::string out;
  os::AppendDottedQuad(out, bytes);
  return out;
}

// How one protocol fares across the sources asked.
struct Reach {
  Verdict verdict = Verdict::kOk;
  std::string fact;  // after "ufw " / "ufw: "; the protocol's name is PROTO
  std::string remedy;
};

// A source inside prefix and the network that is not the machine itself.
std::optional<uint32_t> SourceIn(const Prefix& prefix, const PrimaryNetwork& network) {
  const Prefix net{network.address & Mask(network.prefix_length), network.prefix_length};
  if (prefix.length <= net.length || !Contains(net, prefix.address)) return std::nullopt;
  uint32_t first = prefix.address & Mask(prefix.length);
  if (prefix.length < 31) ++first;  // not the prefix's own network address
  if (first == network.address && prefix.length < 32) ++first;
  if (first == network.address || !Contains(prefix, first)) return std::nullopt;
  return first;
}

// A host of the network that no mentioned prefix smaller than it holds.
std::optional<uint32_t> OtherSource(const std::vector<Prefix>& inside,
                                    const PrimaryNetwork& network) {
  const uint32_t base = network.address & Mask(network.prefix_length);
  // 64 bits wide, since a /0 network has 2^32 addresses.
  const uint64_t size = uint64_t{1} << (32 - network.prefix_length);
  const uint64_t tries = std::min<uint64_t>(size, 4096);  // bounded: a /8 need not be walked
  for (uint64_t i = size > 2 ? 1 : 0; i < tries; ++i) {
    const uint32_t host = base + uint32_t(i);
    if (host == network.address) continue;
    bool held = false;
    for (const Prefix& p : inside) held = held || Contains(p, host);
    if (!held) return host;
  }
  return std::nullopt;
}

// Asks decide about each probe and sums up one protocol. An undecided source outweighs everything,
// then an accepted source outside the prefixes means the network as a whole gets in, then accepted
// prefixes are listed as the only ones, and what is left is a failure.
Reach JudgeProtocol(bool tcp, const PrimaryNetwork& network, const std::vector<Prefix>& mentioned,
                    const DecideFn& decide, const Remedies& remedies) {
  std::vector<std::pair<Prefix, uint32_t>> probes;  // prefix asked for, its source
  std::vector<Prefix> inside;
  for (const Prefix& p : mentioned) {
    std::optional<uint32_t> source = SourceIn(p, network);
    if (!source) continue;
    bool seen = false;
    for (const auto& [q, s] : probes) seen = seen || (q.address == p.address && q.length == p.length);
    if (seen) continue;
    probes.push_back({p, *source});
    inside.push_back(p);
  }
  std::optional<uint32_t> other = OtherSource(inside, network);
  const std::string net = NetworkText(network);
  const std::string from = "from " + network.interface + "'s network " + net;
  std::vector<std::string> accepted;
  std::optional<Decision> other_decision;
  // One pass more than there are probes: the last is for the other source, if there is one.
  for (size_t i = 0; i <= probes.size(); ++i) {
    const bool is_other = i == probes.size();
    if (is_other && !other) break;
    const uint32_t source = is_other ? *other : probes[i].second;
    Decision d = decide({tcp, source, network.address, network.interface});
    if (d.kind == Decision::kUnknown) {
      return {Verdict::kWarn, "cannot judge PROTO 20388 " + from + ": " + d.why, remedies.unknown};
    }
    if (is_other) other_decision = d;
    if (d.kind == Decision::kAccept && !is_other) accepted.push_back(PrefixText(probes[i].first));
  }
  if (other_decision && other_decision->kind == Decision::kAccept) {
    return {Verdict::kOk, "accepts PROTO 20388 " + from, ""};
  }
  if (!accepted.empty()) {
    std::string list;
    for (const std::string& a : accepted) list += (list.empty() ? "" : ", ") + a;
    return {Verdict::kOk, "accepts PROTO 20388 from " + list + " only, not from the rest of " +
                              network.interface + "'s network " + net, ""};
  }
  // No other decision exists when the mentioned prefixes hold every host tried, or the network has
  // no host but the machine.
  const std::string why = other_decision ? other_decision->why : "no source of it is accepted";
  return {Verdict::kFail, "drops PROTO 20388 " + from + ": " + why, remedies.drop};
}

// Every fact must contain PROTO, or replace would throw on npos. It stands ahead of the
// interface's name and the reason, so the first match is the placeholder and not text from a rule.
Finding MakeFinding(std::string_view firewall, const Reach& reach, std::string_view protocol) {
  std::string fact = reach.fact;
  const size_t at = fact.find("PROTO");
  fact.replace(at, 5, protocol);
  const bool colon = reach.verdict == Verdict::kWarn;
  return {"firewall", reach.verdict, std::string(firewall) + (colon ? ": " : " ") + fact,
          reach.remedy};
}

}  // namespace

std::optional<Prefix> ParsePrefix(std::string_view text) {
  Prefix prefix;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    std::string_view bits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix.length);
    // The whole of the bits must be a number, so "/24x" and a bare "/" are refused. The range
    // check has to come before Mask, which cannot shift by a length outside it.
    if (ec != std::errc() || end != bits.data() + bits.size() || bits.empty() ||
        prefix.length < 0 || prefix.length > 32) {
      return std::nullopt;
    }
    text = text.substr(0, slash);
  }
  std::optional<uint32_t> address = ctl::ParseDottedDecimal(text);
  if (!address) return std::nullopt;
  prefix.address = *address & Mask(prefix.length);
  return prefix;
}

bool Contains(const Prefix& prefix, uint32_t address) {
  return (address & Mask(prefix.length)) == (prefix.address & Mask(prefix.length));
}

std::string PrefixText(const Prefix& prefix) {
  std::string text = Dotted(prefix.address);
  if (prefix.length != 32) text += "/" + std::to_string(prefix.length);
  return text;
}

std::vector<std::string_view> SplitList(std::string_view text, char separator) {
  // The pieces are views into text, so the caller's buffer must outlive them.
  std::vector<std::string_view> out;
  while (true) {
    const size_t end = text.find(separator);
    std::string_view piece = text::TrimSpace(text.substr(0, end));
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string_view::npos) return out;
    text = text.substr(end + 1);
  }
}

bool RangeHoldsPort(std::string_view range, char separator) {
  const size_t at = range.find(separator);
  // Without a separator both ends are the same number. "20000-20400" holds 20388; an empty end or
  // a reversed range holds nothing.
  std::string_view a = range.substr(0, at), b = at == range.npos ? a : range.substr(at + 1);
  int low = 0, high = 0;
  auto number = [](std::string_view t, int& n) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    return ec == std::errc() && end == t.data() + t.size();
  };
  return number(a, low) && number(b, high) && low <= kPort && kPort <= high;
}

std::string NetworkText(const PrimaryNetwork& network) {
  return PrefixText({network.address & Mask(network.prefix_length), network.prefix_length});
}

std::vector<Prefix> PrefixesIn(std::string_view text) {
  std::vector<Prefix> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of(" \t\n,{}\"-", i);
    std::string_view word = text.substr(i, end == std::string_view::npos ? end : end - i);
    if (std::optional<Prefix> p = ParsePrefix(word)) out.push_back(*p);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return out;
}

std::vector<Finding> JudgeReach(std::string_view firewall, const PrimaryNetwork& network,
                                const std::vector<Prefix>& mentioned, const DecideFn& decide,
                                const Remedies& remedies) {
  const Reach tcp = JudgeProtocol(true, network, mentioned, decide, remedies);
  const Reach udp = JudgeProtocol(false, network, mentioned, decide, remedies);
  // The reason is part of the fact, so protocols that fail for different reasons get a finding
  // each.
  if (tcp.verdict == udp.verdict && tcp.fact == udp.fact) {
    return {MakeFinding(firewall, tcp, "TCP and UDP")};
  }
  return {MakeFinding(firewall, tcp, "TCP"), MakeFinding(firewall, udp, "UDP")};
}

}  // namespace doctor
