// A plain nftables ruleset read from `nft list ruleset`: its tables' chains
// and each rule's words, as the judge walks them. Sets, maps and other
// objects are skipped here; a rule that refers to one is judged unknown.
//
// Internal to the firewall check. Pure functions; safe from any thread.
#ifndef ZARNU_CTL_DOCTOR_FIREWALL_NFT_PARSE_H_
#define ZARNU_CTL_DOCTOR_FIREWALL_NFT_PARSE_H_

#include <string>
#include <vector>

namespace doctor {

struct NftRule {
  std::string text;                 // the line, trimmed
  std::vector<std::string> words;   // quotes removed; "{ a, b }" one word
};

struct NftChain {
  std::string family, table, name;
  bool base = false;
  std::string type, hook, policy = "accept";
  std::vector<std::string> devices;  // of a netdev ingress chain
  int priority = 0;
  bool priority_known = true;
  std::vector<NftRule> rules;
};

// Every chain in the order printed.
std::vector<NftChain> ParseNftRuleset(const std::string& ruleset);

// The words of a rule line as above.
std::vector<std::string> NftWords(std::string_view line);

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_FIREWALL_NFT_PARSE_H_
