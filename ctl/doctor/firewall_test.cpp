/*
 * Checks JudgeFirewall on facts written by hand, with no firewall, root or network needed. The
 * builders Ufw, Nft and Firewalld fill a FirewallFacts as the reader would for one active
 * firewall, all on the same network, and each test runs a table of cases through the judge.
 * Verdicts compares whole findings, text and remedy included; NftablesWalk compares verdicts
 * alone, over rulesets that exercise the order and matching of rules.
 */
#include "ctl/doctor/firewall.h"

#include <gtest/gtest.h>

namespace doctor {
namespace {

// The rig's link: the machine at 10.77.0.2 on eth0, the controller at .1.
const PrimaryNetwork kNet{"eth0", 0x0a4d0002, 24};

// The default of deny for incoming is what makes a packet that no rule matches fail in the cases
// below. Rule rows are appended straight after the dashes, so this text must end with a newline.
const char kUfwHead[] =
    "Status: active\n"
    "Logging: on (low)\n"
    "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
    "New profiles: skip\n\n"
    "To                         Action      From\n"
    "--                         ------      ----\n";

// One row of the Verdicts table.
struct Case {
  const char* name;
  FirewallFacts facts;
  // Compared by position, so where TCP and UDP differ the TCP finding comes first.
  std::vector<Finding> want;
};

// Each row of rules must end with its own newline. The head can be replaced to test a ufw that
// reports itself inactive.
FirewallFacts Ufw(std::string rules, std::string head = kUfwHead) {
  FirewallFacts f;
  f.network = kNet;
  f.root = true;
  f.ufw.enabled = true;
  f.ufw.status = head + rules;
  // The profiles a rule may name. A name missing here, such as "Mystery" below, cannot be turned
  // into ports and must lead to a warning.
  f.ufw.apps = {{"zarnu-companion", "20388/tcp|20388/udp"}, {"OpenSSH", "22/tcp"}};
  // Assigned though empty: a ruleset that was read and holds nothing, unlike one that could not be
  // read.
  f.nft.ruleset = "";
  return f;
}

// Neither ufw nor firewalld is set up, so the verdict rests on the ruleset alone.
FirewallFacts Nft(std::string ruleset) {
  FirewallFacts f;
  f.network = kNet;
  f.root = true;
  f.nft.ruleset = ruleset;
  return f;
}

// The second argument stands for the output of --get-active-zones, where another zone may bind
// sources and so take packets away from this one.
FirewallFacts Firewalld(std::string zone_info, std::string active = "public\n  interfaces: eth0") {
  FirewallFacts f;
  f.network = kNet;
  f.root = true;
  f.firewalld.running = true;
  f.firewalld.zone = "public";
  f.firewalld.zone_info = zone_info;
  f.firewalld.active_zones = active;
  // What --info-service would give for each service. Only zarnu-companion covers the port, so a
  // zone that lists just the other two must fail.
  f.firewalld.service_ports = {{"ssh", "22/tcp"}, {"dhcpv6-client", "546/udp"},
                               {"zarnu-companion", "20388/tcp 20388/udp"}};
  // A table with no chains, which parses to nothing that could filter.
  f.nft.ruleset = "table inet firewalld {\n}\n";
  return f;
}

// Services and ports are lists separated by spaces. The rich rules come last, after their heading,
// so a rule passed in must bring its own tab and newline; left empty, the zone has none.
std::string Zone(std::string services, std::string ports = "", std::string rich = "") {
  return "public (active)\n  target: default\n  icmp-block-inversion: no\n  interfaces: eth0\n"
         "  sources: \n  services: " + services + "\n  ports: " + ports +
         "\n  protocols: \n  forward: yes\n  masquerade: no\n  forward-ports: \n  source-ports: \n"
         "  icmp-blocks: \n  rich rules: \n" + rich;
}

// SECURITY.md's rules, in Debian's own /etc/nftables.conf table.
const char kSecurityRules[] =
    "table inet filter {\n"
    "\tchain input {\n"
    "\t\ttype filter hook input priority filter; policy accept;\n"
    "\t\tip saddr != 10.77.0.1 tcp dport 20388 drop\n"
    "\t\tip saddr != 10.77.0.1 udp dport 20388 drop\n"
    "\t}\n"
    "\tchain forward {\n"
    "\t\ttype filter hook forward priority filter; policy accept;\n"
    "\t}\n"
    "}\n";

const std::string kUfwRemedy = "sudo ufw allow from 10.77.0.0/24 to any app zarnu-companion";
// Names the zone public, which must agree with the zone that Firewalld sets.
const std::string kFirewalldRemedy =
    "sudo firewall-cmd --permanent --zone=public --add-service=zarnu-companion && "
    "sudo firewall-cmd --reload";
const std::string kRoot = "run as root: sudo zarnu-ctl doctor";

TEST(FirewallTest, Verdicts) {
  const Case cases[] = {
      {"nothing", Nft("table inet filter {\n\tchain input {\n\t\ttype filter hook input priority "
                      "filter;\n\t}\n}\n"),
       {{"firewall", Verdict::kOk, "no firewall on this machine filters port 20388", ""}}},
      {"ufw default deny", Ufw("22/tcp                     ALLOW IN    Anywhere\n"
                               "22/tcp (v6)                ALLOW IN    Anywhere (v6)\n"),
       {{"firewall", Verdict::kFail,
         "ufw drops TCP and UDP 20388 from eth0's network 10.77.0.0/24: default deny (incoming), "
         "and no rule allows zarnu-companion", kUfwRemedy}}},
      {"ufw profile from the controller",
       Ufw("20388/tcp (zarnu-companion) ALLOW IN    10.77.0.1\n"
           "20388/udp (zarnu-companion) ALLOW IN    10.77.0.1\n"),
       {{"firewall", Verdict::kOk, "ufw accepts TCP and UDP 20388 from 10.77.0.1 only, not from "
         "the rest of eth0's network 10.77.0.0/24", ""}}},
      {"ufw a To column too long for its padding, logged",
       Ufw("zarnu-companion on eth0 (log) ALLOW IN    10.77.0.1                  # phone\n"),
       {{"firewall", Verdict::kOk, "ufw accepts TCP and UDP 20388 from 10.77.0.1 only, not from "
         "the rest of eth0's network 10.77.0.0/24", ""}}},
      {"ufw profile from elsewhere",
       Ufw("20388/tcp (zarnu-companion) ALLOW IN    192.168.1.0/24\n"
           "20388/udp (zarnu-companion) ALLOW IN    192.168.1.0/24\n"),
       {{"firewall", Verdict::kFail, "ufw drops TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24: default deny (incoming), and no rule allows zarnu-companion", kUfwRemedy}}},
      {"ufw the UDP port only, on the interface",
       Ufw("20388/udp on eth0          ALLOW IN    Anywhere\n"),
       {{"firewall", Verdict::kFail, "ufw drops TCP 20388 from eth0's network 10.77.0.0/24: "
         "default deny (incoming), and no rule allows zarnu-companion", kUfwRemedy},
        {"firewall", Verdict::kOk, "ufw accepts UDP 20388 from eth0's network 10.77.0.0/24", ""}}},
      {"ufw a denial before the allowance",
       Ufw("20388                      DENY IN     10.77.0.0/24\n"
           "zarnu-companion            ALLOW IN    Anywhere\n"),
       {{"firewall", Verdict::kFail, "ufw drops TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24: its rule \"20388                      DENY IN     10.77.0.0/24\"",
         kUfwRemedy}}},
      {"ufw a profile it cannot read", Ufw("Mystery                    ALLOW IN    Anywhere\n"),
       {{"firewall", Verdict::kWarn, "ufw: cannot judge TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24: its rule \"Mystery                    ALLOW IN    Anywhere\" is beyond "
         "what the doctor reads", "read `sudo ufw status verbose` for what the rule does to port "
         "20388"}}},
      {"ufw inactive", Ufw("", "Status: inactive\n"),
       {{"firewall", Verdict::kOk, "ufw is inactive (ufw status), though ufw.conf enables it", ""}}},
      {"firewalld without the service", Firewalld(Zone("dhcpv6-client ssh")),
       {{"firewall", Verdict::kFail, "firewalld drops TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24: zone public (target default) has neither the service zarnu-companion nor "
         "the port", kFirewalldRemedy}}},
      {"firewalld with the service", Firewalld(Zone("dhcpv6-client ssh zarnu-companion")),
       {{"firewall", Verdict::kOk, "firewalld accepts TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24", ""}}},
      {"firewalld with the TCP port", Firewalld(Zone("ssh", "20388/tcp 5000-6000/udp")),
       {{"firewall", Verdict::kOk, "firewalld accepts TCP 20388 from eth0's network 10.77.0.0/24",
         ""},
        {"firewall", Verdict::kFail, "firewalld drops UDP 20388 from eth0's network 10.77.0.0/24: "
         "zone public (target default) has neither the service zarnu-companion nor the port",
         kFirewalldRemedy}}},
      {"firewalld rich rules", Firewalld(Zone("ssh", "", "\trule family=\"ipv4\" drop\n")),
       {{"firewall", Verdict::kWarn, "firewalld: cannot judge TCP and UDP 20388 from eth0's "
         "network 10.77.0.0/24: zone public has rich rules", "read `sudo firewall-cmd "
         "--zone=public --list-all` for what it does to port 20388"}}},
      {"firewalld another zone's sources",
       Firewalld(Zone("ssh"), "public\n  interfaces: eth0\ntrusted\n  sources: 10.77.0.1\n"),
       {{"firewall", Verdict::kWarn, "firewalld: cannot judge TCP and UDP 20388 from eth0's "
         "network 10.77.0.0/24: zone trusted takes packets from the sources it binds",
         "read `sudo firewall-cmd --zone=public --list-all` for what it does to port 20388"}}},
      {"firewalld, its own zone binds sources",
       Firewalld(Zone("zarnu-companion"), "public (default)\n  interfaces: eth0\n  sources: "
                                          "10.77.0.1\n"),
       {{"firewall", Verdict::kOk, "firewalld accepts TCP and UDP 20388 from eth0's network "
         "10.77.0.0/24", ""}}},
      {"nftables as SECURITY.md has it", Nft(kSecurityRules),
       {{"firewall", Verdict::kOk, "nftables accepts TCP and UDP 20388 from 10.77.0.1 only, not "
         "from the rest of eth0's network 10.77.0.0/24", ""}}},
      {"not root", [] {
         // The ruleset is left unset and only the error is given, as ReadNft does without root.
         // The error's text is quoted in the expected fact.
         FirewallFacts f;
         f.network = kNet;
         f.nft.error = "reading it needs root";
         return f;
       }(),
       {{"firewall", Verdict::kWarn, "the nftables ruleset could not be read (reading it needs "
         "root)", kRoot}}},
      {"ufw enabled, not root", [] {
         FirewallFacts f = Ufw("");
         // Takes away what a reader without root cannot have: ReadUfw still finds ufw enabled in
         // its configuration but returns before asking for the status.
         f.root = false;
         f.ufw.status.reset();
         return f;
       }(),
       {{"firewall", Verdict::kWarn, "ufw is enabled in /etc/ufw/ufw.conf, but its rules could "
         "not be read", kRoot}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Finding> got = JudgeFirewall(c.facts);
    // Stops the test on a mismatch, because the loop below indexes both lists in step.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].check, c.want[i].check);
      // Compared by name, so a failure prints words instead of enum values.
      EXPECT_EQ(VerdictName(got[i].verdict), VerdictName(c.want[i].verdict));
      EXPECT_EQ(got[i].fact, c.want[i].fact);
      EXPECT_EQ(got[i].remedy, c.want[i].remedy);
    }
  }
}

// Only the verdicts (of TCP and UDP, one finding or two), over rulesets that try the walk: chains in priority
// order, jumps, gotos, sets, matches it does not model.
TEST(FirewallTest, NftablesWalk) {
  // Ends just before the priority, so each walk goes on with its priority, policy and rules, and
  // must close both the chain and the table itself.
  const char* kInput = "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority ";
  struct Walk {
    const char* name;
    std::string ruleset;
    // Every finding must have this verdict, whether TCP and UDP were merged into one or not.
    Verdict want;
  };
  // The probes are new connections arriving on eth0, so a rule for established traffic or for "lo"
  // passes them by and the policy decides. In the jump case "iifname != eth0" does not match, the
  // chain returns, and the accept after the jump applies. The early chain is printed second but
  // runs first, raw being -300 and filter 0. A named set, a mark or a map gives a warning, as its
  // effect cannot be told, yet a mark beside "dport 22" does no harm: the port already rules the
  // rule out.
  const Walk walks[] = {
      {"policy drop, established only",
       std::string(kInput) + "filter; policy drop;\n\t\tct state established,related accept\n"
                             "\t\tiif \"lo\" accept\n\t}\n}\n", Verdict::kFail},
      {"policy drop, the port in a set",
       std::string(kInput) + "0; policy drop;\n\t\tct state { established, related } accept\n"
                             "\t\ttcp dport { 22, 20388 } accept\n\t\tudp dport 20000-20400 counter "
                             "packets 3 bytes 120 accept\n\t}\n}\n", Verdict::kOk},
      {"a jump that returns, then the policy",
       std::string(kInput) + "filter; policy drop;\n\t\tjump lan\n\t\tmeta l4proto { tcp, udp } th "
                             "dport 20388 accept\n\t}\n\tchain lan {\n\t\tiifname != \"eth0\" "
                             "drop\n\t\treturn\n\t}\n}\n", Verdict::kOk},
      {"a goto into a dropping chain",
       std::string(kInput) + "filter; policy accept;\n\t\tiifname \"eth*\" goto lan\n\t}\n\tchain "
                             "lan {\n\t\tip saddr 10.77.0.0/24 log prefix \"lan \" reject with "
                             "icmp type port-unreachable\n\t}\n}\n", Verdict::kFail},
      {"an earlier chain drops",
       std::string(kInput) + "filter; policy accept;\n\t}\n}\ntable ip early {\n\tchain pre {\n"
                             "\t\ttype filter hook prerouting priority raw; policy accept;\n"
                             "\t\tudp dport 20388 drop\n\t\ttcp dport 20388 drop\n\t}\n}\n",
       Verdict::kFail},
      {"a named set", std::string(kInput) + "filter; policy drop;\n\t\tip saddr @allowed accept\n"
                                            "\t}\n\tset allowed {\n\t\ttype ipv4_addr\n\t\t"
                                            "elements = { 10.77.0.1 }\n\t}\n}\n", Verdict::kWarn},
      {"a mark", std::string(kInput) + "filter; policy accept;\n\t\tmeta mark 0x1 drop\n\t}\n}\n",
       Verdict::kWarn},
      {"a mark on another port only",
       std::string(kInput) + "filter; policy accept;\n\t\ttcp dport 22 meta mark 0x1 drop\n\t\t"
                             "udp dport 22 meta mark 0x1 drop\n\t}\n}\n", Verdict::kOk},
      {"a map", std::string(kInput) + "filter; policy drop;\n\t\tct state vmap { established : "
                                      "accept, invalid : drop }\n\t}\n}\n", Verdict::kWarn},
      {"from the machine itself only",
       std::string(kInput) + "filter; policy accept;\n\t\tfib saddr type local udp dport 20388 "
                             "drop\n\t\tfib saddr type local tcp dport 20388 drop\n\t}\n}\n",
       Verdict::kOk},
      {"ingress of another device",
       "table netdev edge {\n\tchain in {\n\t\ttype filter hook ingress device \"wlan0\" priority "
       "0; policy drop;\n\t}\n}\n", Verdict::kOk},
      {"ingress of this device",
       "table netdev edge {\n\tchain in {\n\t\ttype filter hook ingress devices = { \"eth0\", "
       "\"eth1\" } priority 0; policy accept;\n\t\tudp dport 20388 drop\n\t\ttcp dport 20388 "
       "drop\n\t}\n}\n", Verdict::kFail},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    std::vector<Finding> got = JudgeFirewall(Nft(w.ruleset));
    // With no findings the loop below would check nothing and the walk would pass.
    ASSERT_FALSE(got.empty());
    // The fact is printed on failure, as it names the rule or policy that decided.
    for (const Finding& f : got) EXPECT_EQ(VerdictName(f.verdict), VerdictName(w.want)) << f.fact;
  }
}

}  // namespace
}  // namespace doctor
