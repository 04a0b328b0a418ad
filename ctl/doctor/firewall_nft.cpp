// A plain nftables ruleset judged as the kernel would take a new packet
// from the primary network to the port: the netdev ingress chains of its
// interface, then the filter chains on prerouting and input, each hook's in
// priority order. Each base chain that accepts hands the packet to the
// next; a drop or reject ends it. Jumps and gotos are followed. What a rule
// holds beyond the matches below makes the packet's fate unknown, unless an
// earlier match of that rule already fails.
#include <algorithm>

#include "ctl/doctor/firewall_nft_parse.h"
#include "ctl/doctor/firewall_reach.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

// A match that cannot be read is neither true nor false: kUnknown goes up through EvalRule and
// EvalChain, so it is not taken for an accept or a drop.
enum class Truth { kTrue, kFalse, kUnknown };

// The elements of a value word: "{ a, b }", "a,b" or one.
std::vector<std::string_view> Elements(std::string_view word) {
  if (word.starts_with("{")) word = word.substr(1, word.size() - (word.ends_with("}") ? 2 : 1));
  return SplitList(word, ',');
}

std::optional<bool> AddressIn(std::string_view e, uint32_t address) {
  const size_t dash = e.find('-');
  if (dash != std::string_view::npos) {
    std::optional<Prefix> a = ParsePrefix(e.substr(0, dash)), b = ParsePrefix(e.substr(dash + 1));
    if (!a || !b) return std::nullopt;
    return a->address <= address && address <= b->address;
  }
  std::optional<Prefix> p = ParsePrefix(e);
  if (!p) return std::nullopt;
  return Contains(*p, address);
}

std::optional<bool> NameIn(std::string_view e, std::string_view name) {
  if (e.ends_with("*")) return name.starts_with(e.substr(0, e.size() - 1));
  return e == name;
}

// "[!=|==] VALUE" at words[i], each element tested by `test`.
template <typename Test>
Truth Compare(const std::vector<std::string>& w, size_t& i, Test test) {
  bool negate = false;
  if (i < w.size() && (w[i] == "!=" || w[i] == "==")) negate = w[i++] == "!=";
  // Named sets, maps and < or > comparisons are not evaluated. i stays on the value then, and
  // EvalRule goes on from there looking for a verdict only.
  if (i >= w.size() || w[i].starts_with("@") || w[i] == "vmap" || w[i] == "map" ||
      w[i].find_first_of("<>") != std::string::npos) {
    return Truth::kUnknown;
  }
  bool any = false;
  for (std::string_view e : Elements(w[i])) {
    std::optional<bool> hit = test(e);
    // One unreadable element makes the whole set unknown, even after a hit: for port 20388, {
    // 20388, ssh } is unknown.
    if (!hit) return Truth::kUnknown;
    any = any || *hit;
  }
  ++i;
  // With != the result flips: for "!= { 22, 80 }" and port 20388, `any` is false and `negate`
  // true, so the match holds.
  return any != negate ? Truth::kTrue : Truth::kFalse;
}

// An element equal to none of the names is a plain miss, not unknown, so callers pass each
// spelling they accept, such as "tcp" and "6".
Truth Names(const std::vector<std::string>& w, size_t& i, std::vector<std::string_view> names) {
  return Compare(w, i, [&](std::string_view e) -> std::optional<bool> {
    return std::find(names.begin(), names.end(), e) != names.end();
  });
}

// One match at words[i] (a selector and its value), advancing i past it.
Truth Match(const std::vector<std::string>& w, size_t& i, const Packet& p) {
  const std::string& s = w[i++];
  const std::string next = i < w.size() ? w[i] : "";
  const std::string_view proto = p.tcp ? "tcp" : "udp";
  auto port = [](std::string_view e) -> std::optional<bool> {
    if (e.find_first_not_of("0123456789-") != std::string_view::npos) return std::nullopt;
    return RangeHoldsPort(e, '-');
  };
  if (s == "iif" || s == "iifname" || (s == "meta" && (next == "iif" || next == "iifname"))) {
    if (s == "meta") ++i;
    return Compare(w, i, [&](std::string_view e) { return NameIn(e, p.interface); });
  }
  if (s == "ip" && (next == "saddr" || next == "daddr")) {
    const uint32_t a = w[i++] == "saddr" ? p.source : p.destination;
    return Compare(w, i, [&](std::string_view e) { return AddressIn(e, a); });
  }
  if (s == "ip" && next == "protocol") return Names(w, ++i, {proto, p.tcp ? "6" : "17"});
  if ((s == "tcp" || s == "udp") && next == "dport") {
    // The value is compared first so that i passes it; then the other protocol turns the answer to
    // false: "udp dport 20388" fails for a TCP packet. A value that cannot be read stays unknown
    // for both protocols.
    Truth t = Compare(w, ++i, port);
    return s != proto && t != Truth::kUnknown ? Truth::kFalse : t;
  }
  if (s == "th" && next == "dport") return Compare(w, ++i, port);
  if (s == "meta" && next == "l4proto") return Names(w, ++i, {proto, p.tcp ? "6" : "17"});
  if (s == "meta" && next == "nfproto") return Names(w, ++i, {"ipv4"});
  if (s == "meta" && next == "protocol") return Names(w, ++i, {"ip"});
  if (s == "meta" && next == "pkttype") return Names(w, ++i, {"host", "unicast"});
  // The packet opens a connection, so "established,related" fails here and such a rule is passed
  // over.
  if (s == "ct" && next == "state") return Names(w, ++i, {"new"});
  if (s == "fib" && (next == "saddr" || next == "daddr") && i + 1 < w.size() && w[i + 1] == "type") {
    // From a host of the LAN to one of this machine's own addresses.
    const bool from = w[i] == "saddr";
    i += 2;
    return Names(w, i, {from ? "unicast" : "local"});
  }
  return Truth::kUnknown;
}

struct Outcome {
  enum Kind { kNone, kAccept, kDrop, kJump, kGoto, kReturn, kUnknown } kind = kNone;
  std::string target;
};

Outcome EvalRule(const NftRule& rule, const Packet& p) {
  const std::vector<std::string>& w = rule.words;
  bool unknown = false;
  for (size_t i = 0; i < w.size();) {
    const std::string& s = w[i];
    if (s == "accept") return {unknown ? Outcome::kUnknown : Outcome::kAccept, ""};
    if (s == "drop" || s == "reject") return {unknown ? Outcome::kUnknown : Outcome::kDrop, ""};
    if (s == "return") return {unknown ? Outcome::kUnknown : Outcome::kReturn, ""};
    if ((s == "jump" || s == "goto") && i + 1 < w.size()) {
      if (unknown) return {Outcome::kUnknown, ""};
      return {s == "jump" ? Outcome::kJump : Outcome::kGoto, w[i + 1]};
    }
    if (s == "continue") return {unknown ? Outcome::kUnknown : Outcome::kNone, ""};
    if (s == "counter") {
      // "counter packets 0 bytes 0" is five words, a bare "counter" one.
      i += i + 1 < w.size() && w[i + 1] == "packets" ? 5 : 1;
    } else if (s == "comment") {
      i += 2;
    } else if (s == "log") {
      ++i;
      while (i + 1 < w.size() && (w[i] == "prefix" || w[i] == "level" || w[i] == "flags" ||
                                  w[i] == "group" || w[i] == "snaplen")) {
        i += 2;
      }
    } else if (unknown) {
      ++i;  // after what it cannot read, words are looked at for the verdict only
    } else {
      const Truth t = Match(w, i, p);
      if (t == Truth::kFalse) return {Outcome::kNone, ""};
      unknown = t == Truth::kUnknown;
    }
  }
  // No verdict was found, yet words that could not be read may hold one, as a vmap does, so the
  // rule is not passed over.
  return {unknown ? Outcome::kUnknown : Outcome::kNone, ""};
}

// Ends chains that jump in a circle: a base chain has depth 0, so the seventeenth nested jump is
// not followed and gives kUnknown.
constexpr int kMaxDepth = 16;

// Runs the chain's rules in order. `returned` tells the caller that no rule decided, because the
// end or a `return` was reached; the accept given with it stands only until the caller's next rule
// or the base chain's policy.
Decision EvalChain(const std::vector<NftChain>& chains, const NftChain& chain, const Packet& p,
                   int depth, bool& returned) {
  const std::string where = " in " + chain.family + " " + chain.table + " " + chain.name;
  returned = false;
  for (const NftRule& rule : chain.rules) {
    Outcome o = EvalRule(rule, p);
    if (o.kind == Outcome::kNone) continue;
    if (o.kind == Outcome::kAccept) return {Decision::kAccept, ""};
    if (o.kind == Outcome::kDrop) return {Decision::kDrop, "rule \"" + rule.text + "\"" + where};
    if (o.kind == Outcome::kReturn) break;
    if (o.kind == Outcome::kUnknown) {
      return {Decision::kUnknown, "rule \"" + rule.text + "\"" + where + " is beyond what the doctor reads"};
    }
    const NftChain* next = nullptr;
    for (const NftChain& c : chains) {
      if (c.family == chain.family && c.table == chain.table && c.name == o.target) next = &c;
    }
    if (!next || depth >= kMaxDepth) {
      return {Decision::kUnknown, "rule \"" + rule.text + "\"" + where + " leads where the doctor cannot follow"};
    }
    bool back = false;
    Decision d = EvalChain(chains, *next, p, depth + 1, back);
    // A called chain without a decision hands control back: after a jump the next rule here
    // follows; after a goto this chain ends as well, and its own caller or policy goes on.
    if (!back) return d;
    if (o.kind == Outcome::kGoto) break;
  }
  returned = true;
  return {Decision::kAccept, ""};
}

// Without a packet, an ingress chain counts whatever its device, for callers that ask about the
// ruleset as a whole.
bool Applies(const NftChain& c, const Packet* p) {
  if (!c.base) return false;
  if (c.family == "netdev") {
    return c.hook == "ingress" &&
           (!p || std::find(c.devices.begin(), c.devices.end(), p->interface) != c.devices.end());
  }
  return (c.family == "ip" || c.family == "inet") && c.type == "filter" &&
         (c.hook == "prerouting" || c.hook == "input");
}

int HookOrder(const NftChain& c) { return c.hook == "ingress" ? 0 : c.hook == "prerouting" ? 1 : 2; }

Decision Decide(const std::vector<NftChain>& chains, const Packet& p) {
  std::vector<const NftChain*> base;
  for (const NftChain& c : chains) {
    if (Applies(c, &p)) base.push_back(&c);
  }
  // The hook outranks the priority: prerouting at 0 runs before input at -300. Chains equal in
  // both keep their order in the ruleset.
  std::stable_sort(base.begin(), base.end(), [](const NftChain* a, const NftChain* b) {
    return std::make_pair(HookOrder(*a), a->priority) < std::make_pair(HookOrder(*b), b->priority);
  });
  for (const NftChain* c : base) {
    const std::string name = c->family + " " + c->table + " " + c->name;
    if (!c->priority_known) return {Decision::kUnknown, "chain " + name + " has a priority it cannot read"};
    bool returned = false;
    Decision d = EvalChain(chains, *c, p, 0, returned);
    // The policy decides only if no rule did. With policy accept, EvalChain's own accept stands
    // and the next chain gets the packet.
    if (returned && c->policy == "drop") return {Decision::kDrop, "chain " + name + "'s policy drop"};
    if (returned && c->policy != "accept") return {Decision::kUnknown, "chain " + name + "'s policy " + c->policy};
    if (d.kind != Decision::kAccept) return d;
  }
  return {Decision::kAccept, ""};
}

}  // namespace

bool NftFilters(const std::string& ruleset) {
  for (const NftChain& c : ParseNftRuleset(ruleset)) {
    // An empty chain with policy accept lets everything through, so it does not count as
    // filtering.
    if (Applies(c, nullptr) && (!c.rules.empty() || c.policy != "accept")) return true;
  }
  return false;
}

std::vector<Finding> JudgeNft(const std::string& ruleset, const PrimaryNetwork& network) {
  const std::vector<NftChain> chains = ParseNftRuleset(ruleset);
  std::string input = "inet filter input";  // where an accept rule goes: the first input chain
  // Walks backwards so that the last assignment left is the first input chain; with none, the
  // default name stays.
  for (auto c = chains.rbegin(); c != chains.rend(); ++c) {
    if (Applies(*c, nullptr) && c->hook == "input") input = c->family + " " + c->table + " " + c->name;
  }
  // nft insert puts the rule at the head of the chain, ahead of a drop already there; the
  // interface and network in it keep the port closed to other sources.
  return JudgeReach("nftables", network, PrefixesIn(ruleset),
                    [&](const Packet& p) { return Decide(chains, p); },
                    {"sudo nft insert rule " + input + " iifname " + network.interface + " ip saddr " +
                         NetworkText(network) + " meta l4proto { tcp, udp } th dport 20388 accept",
                     "read `sudo nft list ruleset` for what it does to port 20388"});
}

}  // namespace doctor
