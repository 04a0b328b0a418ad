// The reader against the kernel: the primary interface of a network
// namespace of the test's own, and the tools run through the service's
// runner (stand-ins here; check-system runs the real ones).
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ctl/doctor/firewall.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"

namespace doctor {
namespace {

bool UfwEnabledHere() {
  std::ifstream in("/etc/ufw/ufw.conf");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\nENABLED=yes") != std::string::npos;
}

TEST(FirewallReadTest, JudgesTheRulesetForTheNamespacesPrimaryNetwork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (UfwEnabledHere()) GTEST_SKIP() << "ufw is enabled on this machine: it would be judged";
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::HeldNetns lan;
  ASSERT_TRUE(lan.ok()) << lan.error();
  // The peer's end lies in another namespace: only the address and the
  // link's state here decide the choice.
  testsupport::ShResult made = testsupport::Sh(
      "ip link add fw0 type veth peer name fw1 && ip link set fw1 netns " + lan.path() +
      " && ip addr add 10.77.0.2/24 dev fw0 && ip link set fw0 up");
  ASSERT_EQ(made.status, 0) << made.output;

  testsupport::TempDir dir(0755);
  testsupport::WriteFile(dir.path(), "ruleset",
                         "table inet filter {\n\tchain input {\n\t\ttype filter hook input "
                         "priority filter; policy accept;\n\t\tip saddr != 10.77.0.1 tcp dport "
                         "20388 drop\n\t\tip saddr != 10.77.0.1 udp dport 20388 drop\n\t}\n}\n");
  testsupport::WriteFakeProgram(dir.path(), "nft", "cat \"$D/ruleset\"");
  testsupport::WriteFakeProgram(dir.path(), "firewall-cmd", "echo 'not running'; exit 252");
  const std::string path = dir.path() + ":/usr/bin:/bin";
  testsupport::ScopedEnv env("PATH", path.c_str());

  std::vector<Finding> got = CheckFirewall();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(VerdictName(got[0].verdict), "ok");
  EXPECT_EQ(got[0].fact, "nftables accepts TCP and UDP 20388 from 10.77.0.1 only, not from the "
                         "rest of fw0's network 10.77.0.0/24");
  EXPECT_EQ(testsupport::ReadLines(dir.path() + "/calls"),
            (std::vector<std::string>{"firewall-cmd --state", "nft list ruleset"}));
}

}  // namespace
}  // namespace doctor
