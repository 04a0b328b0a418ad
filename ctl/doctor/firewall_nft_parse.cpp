/*
 * Turns the text of an nftables ruleset into a flat list of chains, each with its base settings
 * and its rules cut into words. ParseNftRuleset walks the trimmed lines and tracks the table it is
 * in, whether a chain is open and how deep it is in an object to skip. NftWords cuts each line
 * that is not skipped, and a chain's type and policy lines go on to ParseBase, which hands the
 * words of the priority to ParsePriority.
 */
#include "ctl/doctor/firewall_nft_parse.h"

#include <charconv>

#include "internal/text/fields.h"

namespace doctor {

namespace {

int Braces(std::string_view line) {
  int depth = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '{') ++depth;
    if (!quoted && c == '}') --depth;
  }
  return depth;
}

// "filter", "-150", "filter - 5", "raw" as nft prints a chain's priority.
bool ParsePriority(const std::vector<std::string>& words, int& out) {
  static const std::pair<std::string_view, int> kNames[] = {
      {"raw", -300}, {"mangle", -150}, {"dstnat", -100}, {"filter", 0}, {"security", 50},
      {"srcnat", 100}};
  if (words.empty()) return false;
  int value = 0;
  bool named = false;
  for (const auto& [name, number] : kNames) {
    if (words[0] == name) value = number, named = true;
  }
  if (!named && std::from_chars(words[0].data(), words[0].data() + words[0].size(), value).ec !=
                    std::errc()) {
    return false;
  }
  if (words.size() == 3 && (words[1] == "+" || words[1] == "-")) {
    int offset = 0;
    if (std::from_chars(words[2].data(), words[2].data() + words[2].size(), offset).ec != std::errc()) {
      return false;
    }
    // "filter - 5" comes out as 0 - 5 = -5; a lone "-150" is a single word, its sign already read
    // by from_chars.
    value += words[1] == "+" ? offset : -offset;
  } else if (words.size() != 1) {
    return false;
  }
  // Written only on success, so a chain with an unreadable priority keeps its old number and is
  // told apart by priority_known.
  out = value;
  return true;
}

// "type filter hook input priority filter; policy drop;"
void ParseBase(std::string_view line, NftChain& chain) {
  chain.base = true;
  std::vector<std::string> w = NftWords(line);
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == "type") chain.type = w[i + 1];
    if (w[i] == "hook") chain.hook = w[i + 1];
    if (w[i] == "device") chain.devices = {w[i + 1]};
    if (w[i] == "devices" && i + 2 < w.size()) {
      chain.devices.clear();
      // The list follows an "=", hence i + 2, and NftWords leaves it as one word with its quotes.
      // Braces, commas and quotes come off here: { "eth0", "eth1" } gives eth0 and eth1.
      std::string_view set = w[i + 2];
      for (std::string_view d : text::SplitFields(set.substr(1, set.size() - 2))) {
        if (d.ends_with(",")) d.remove_suffix(1);
        if (!d.empty() && d.front() == '"') d = d.substr(1, d.size() - 2);
        chain.devices.emplace_back(d);
      }
    }
    if (w[i] == "priority") {
      std::vector<std::string> expr;
      // Stops after the first word that ends in a semicolon, so "priority filter; policy drop;"
      // yields just "filter;".
      for (size_t j = i + 1; j < w.size() && w[j - 1].back() != ';'; ++j) expr.push_back(w[j]);
      if (!expr.empty() && expr.back().ends_with(";")) expr.back().pop_back();
      chain.priority_known = ParsePriority(expr, chain.priority);
    }
    if (w[i] == "policy") {
      chain.policy = w[i + 1];
      if (chain.policy.ends_with(";")) chain.policy.pop_back();
    }
  }
}

}  // namespace

std::vector<std::string> NftWords(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (text::IsSpace(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      // An unclosed quote takes the rest of the line as the last word.
      if (close == std::string_view::npos) {
        out.emplace_back(line.substr(i + 1));
        break;
      }
      out.emplace_back(line.substr(i + 1, close - i - 1));
      end = close + 1;
    } else if (line[i] == '{') {
      end = line.find('}', i);
      end = end == std::string_view::npos ? line.size() : end + 1;
      out.emplace_back(line.substr(i, end - i));
    } else {
      while (end < line.size() && !text::IsSpace(line[end])) ++end;
      out.emplace_back(line.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

std::vector<NftChain> ParseNftRuleset(const std::string& ruleset) {
  std::vector<NftChain> chains;
  std::string family, table;
  bool in_chain = false;
  int skipping = 0;  // depth of a set, map or other object being skipped
  for (std::string_view raw : text::SplitLines(ruleset)) {
    std::string_view line = text::TrimSpace(raw);
    if (skipping > 0) {
      skipping += Braces(line);
      continue;
    }
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> w = NftWords(line);
    // A closing brace ends the innermost thing open: the chain first, then the table.
    if (line == "}") {
      if (in_chain) in_chain = false;
      else table.clear();
    } else if (table.empty() && w.size() >= 3 && w[0] == "table") {
      family = w[1];
      table = w[2];
    } else if (!in_chain && w.size() >= 2 && w[0] == "chain") {
      NftChain chain;
      chain.family = family;
      chain.table = table;
      chain.name = w[1];
      chains.push_back(std::move(chain));
      in_chain = true;
    } else if (!in_chain) {
      // "set allowed {" leaves a depth of 1, so its lines are passed over until its own brace
      // closes it, and its "type ipv4_addr" is not taken for a chain's type line. An object that
      // opens and closes on one line nets 0 and is over at once.
      skipping = Braces(line);
    } else if (w[0] == "type") {
      ParseBase(line, chains.back());
    } else if (w[0] == "policy") {
      ParseBase(line, chains.back());
    } else if (w[0] != "comment") {
      chains.back().rules.push_back({std::string(line), std::move(w)});
    }
  }
  return chains;
}

}  // namespace doctor
