/*
 * Chooses which firewall's judge to run on the gathered facts and joins their findings. ufw and
 * firewalld come first, each if active; the nftables ruleset is looked at only when neither is.
 * Facts that could not be read become a warning in place of a judgement, and the ok at the end is
 * reached only when no finding was made before it.
 */
#include "ctl/doctor/firewall.h"

#include "ctl/doctor/firewall_reach.h"
#include "ctl/doctor/firewall_nft_parse.h"

namespace doctor {

namespace {

Finding Unread(std::string fact) {
  return {"firewall", Verdict::kWarn, std::move(fact), "run as root: sudo zarnu-ctl doctor"};
}

}  // namespace

std::vector<Finding> JudgeFirewall(const FirewallFacts& facts) {
  if (!facts.network) {
    return {{"firewall", Verdict::kWarn,
             "no primary interface, so no network to judge the firewall for",
             "bring up a network interface with an IPv4 address"}};
  }
  // Valid only after the return above, which handles the absent network.
  const PrimaryNetwork& net = *facts.network;
  std::vector<Finding> out;
  bool judged = false;
  if (facts.ufw.enabled) {
    judged = true;
    if (facts.ufw.status) {
      for (Finding& f : JudgeUfw(facts.ufw, net)) out.push_back(std::move(f));
    } else {
      out.push_back(Unread("ufw is enabled in /etc/ufw/ufw.conf, but its rules could not be read"));
    }
  }
  if (facts.firewalld.running) {
    judged = true;
    if (facts.firewalld.zone_info) {
      for (Finding& f : JudgeFirewalld(facts.firewalld, net)) out.push_back(std::move(f));
    } else {
      out.push_back(Unread("firewalld is running, but its zone could not be read: " +
                           facts.firewalld.error));
    }
  }
  // Does not set `judged`, so the nftables ruleset is still looked at; but `out` is no longer
  // empty, which rules out the ok below.
  if (!facts.nft.legacy_tables.empty()) {
    out.push_back({"firewall", Verdict::kWarn,
                   "legacy iptables tables are loaded (" + facts.nft.legacy_tables +
                       "), which the doctor does not judge",
                   "read `sudo iptables-legacy -S INPUT` for what it does to port 20388"});
  }
  // ufw and firewalld fill nftables themselves: their tables are theirs.
  if (!judged && !facts.nft.ruleset && facts.root) {
    // Already root, so Unread's advice to run as root would not help.
    out.push_back({"firewall", Verdict::kWarn,
                   "the nftables ruleset could not be read (" + facts.nft.error + ")",
                   "install nftables, whose nft reads it: sudo apt install nftables"});
  } else if (!judged && !facts.nft.ruleset) {
    out.push_back(Unread("the nftables ruleset could not be read (" + facts.nft.error + ")"));
  } else if (!judged && NftFilters(*facts.nft.ruleset)) {
    for (Finding& f : JudgeNft(*facts.nft.ruleset, net)) out.push_back(std::move(f));
  } else if (!judged && out.empty()) {
    out.push_back({"firewall", Verdict::kOk, "no firewall on this machine filters port 20388", ""});
  }
  return out;
}

}  // namespace doctor
