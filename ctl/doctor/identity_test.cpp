/*
 * Tests the identity check at three levels. Hand-made IdentityFacts go through JudgeIdentity and
 * the exact wording is compared; KindOf is run over a table of names and link details; and
 * ReadIdentity is run in a network namespace with real interfaces, first without the service and
 * then with it. Only the last test touches the kernel's network state, so its setup has to succeed
 * before anything is read.
 */
#include "ctl/doctor/identity.h"

#include <linux/if_arp.h>

#include <gtest/gtest.h>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/wire/protocol.h"

namespace doctor {
namespace {

// A healthy wired machine; each case changes only the fields it is about. asked stays false, so
// the first finding says the answer was computed. Two MACs let the joined list show its separator.
IdentityFacts Wired() {
  IdentityFacts facts;
  facts.answer = "{\"DeviceName\":\"h\"}";
  facts.interface = "eth0";
  facts.mac = "52:54:00:12:34:56";
  facts.permanent = "52:54:00:12:34:56";
  facts.assign_type = 0;
  facts.macs = {"52:54:00:12:34:56", "02:42:ac:11:00:01"};
  return facts;
}

TEST(IdentityTest, JudgesTheInterfaceAndItsMac) {
  IdentityFacts docker = Wired();
  docker.interface = "docker0";
  docker.kind = InterfaceKind::kGuestBridge;
  IdentityFacts changed = Wired();
  // Only the current MAC moves away from the permanent one. assign_type is still 0, which alone
  // would pass, so the warning shows that the permanent address is compared first.
  changed.mac = "02:00:00:00:00:09";
  IdentityFacts random = Wired();
  // The permanent address has to be cleared, or JudgeMac would find it equal to the MAC and never
  // look at assign_type.
  random.permanent = "";
  random.assign_type = 1;
  random.kind = InterfaceKind::kWifi;
  IdentityFacts tunnel = Wired();
  tunnel.interface = "tun0";
  tunnel.kind = InterfaceKind::kTunnel;
  tunnel.driver_kind = "tun";
  tunnel.mac = tunnel.permanent = "";
  struct Case {
    IdentityFacts facts;
    Verdict interface, mac;
    std::string interface_fact, mac_fact;
  } cases[] = {
      {Wired(), Verdict::kOk, Verdict::kOk, "the primary interface is eth0, wired",
       "eth0's MAC 52:54:00:12:34:56 is its permanent address"},
      {docker, Verdict::kWarn, Verdict::kOk,
       "the primary interface is docker0, a container or VM bridge, which a controller on the LAN cannot reach",
       "docker0's MAC 52:54:00:12:34:56 is its permanent address"},
      {changed, Verdict::kOk, Verdict::kWarn, "the primary interface is eth0, wired",
       "eth0's MAC 02:00:00:00:00:09 is not its permanent address 52:54:00:12:34:56: a controller that saved "
       "one of them will not match the other"},
      {random, Verdict::kOk, Verdict::kWarn, "the primary interface is eth0, Wi-Fi",
       "eth0's MAC 52:54:00:12:34:56 is random: it changes when the interface is made again, and a "
       "controller that saved it stops matching"},
      {tunnel, Verdict::kWarn, Verdict::kFail, "the primary interface is tun0, a tunnel (tun), not the LAN",
       "tun0 has no MAC, so no power command can name it"},
  };
  for (const Case& c : cases) {
    std::vector<Finding> got = JudgeIdentity(c.facts);
    // An ASSERT, not an EXPECT, since the lines below index the four findings.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].fact, "a query is answered with {\"DeviceName\":\"h\"} (computed as the service would, "
                           "which does not answer on 127.0.0.1)");
    EXPECT_EQ(got[1].verdict, c.interface) << c.interface_fact;
    EXPECT_EQ(got[1].fact, c.interface_fact);
    // A remedy is given exactly when the verdict is not kOk.
    EXPECT_EQ(got[1].remedy.empty(), c.interface == Verdict::kOk);
    EXPECT_EQ(got[2].verdict, c.mac) << c.mac_fact;
    EXPECT_EQ(got[2].fact, c.mac_fact);
    // The same for every case, even the tunnel without a MAC: the list comes from macs, which no
    // case changes.
    EXPECT_EQ(got[3].fact,
              "a power command is carried out when it names one of 52:54:00:12:34:56, 02:42:ac:11:00:01 "
              "(any case, \":\" or \"-\")");
  }
  // With an error set, the one failure replaces all four findings, although the other fields are
  // empty too.
  IdentityFacts none;
  none.error = "no suitable network interface found";
  std::vector<Finding> got = JudgeIdentity(none);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].verdict, Verdict::kFail);
}

// Some rows differ in a single input: br0 and docker0 only in name, tun0 and tap0 in link type
// under the same driver kind, enp3s0 and wlp2s0 in the wireless flag, which wins over the device
// entry.
TEST(IdentityTest, KindsOfInterfaces) {
  struct Case {
    const char* name;
    network::LinkDetails link;
    bool wireless, device;
    InterfaceKind want;
  } cases[] = {
      {"enp3s0", {ARPHRD_ETHER, "", {}}, false, true, InterfaceKind::kWired},
      {"wlp2s0", {ARPHRD_ETHER, "", {}}, true, true, InterfaceKind::kWifi},
      {"br0", {ARPHRD_ETHER, "bridge", {}}, false, false, InterfaceKind::kBridge},
      {"docker0", {ARPHRD_ETHER, "bridge", {}}, false, false, InterfaceKind::kGuestBridge},
      {"virbr0", {ARPHRD_ETHER, "bridge", {}}, false, false, InterfaceKind::kGuestBridge},
      {"lxcbr0", {ARPHRD_ETHER, "bridge", {}}, false, false, InterfaceKind::kGuestBridge},
      {"br-5f1c0a2b", {ARPHRD_ETHER, "bridge", {}}, false, false, InterfaceKind::kGuestBridge},
      {"tun0", {ARPHRD_NONE, "tun", {}}, false, false, InterfaceKind::kTunnel},
      {"wg0", {ARPHRD_NONE, "wireguard", {}}, false, false, InterfaceKind::kTunnel},
      {"tap0", {ARPHRD_ETHER, "tun", {}}, false, false, InterfaceKind::kVirtual},
      {"host0", {ARPHRD_ETHER, "veth", {}}, false, false, InterfaceKind::kVirtual},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.name, c.link, c.wireless, c.device), c.want) << c.name;
}

// In a namespace of the test's own: a container bridge that comes before the
// LAN's veth in index order is the service's choice, and the bytes computed
// for it are the bytes the real service then answers with.
TEST(IdentityTest, ReaderComputesWhatTheServiceAnswers) {
  // Has to exist before the setup commands run, so that the links are made, and later read, inside
  // it.
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  // docker0 is created first and so gets the lower index. Both it and idv0 are up with an IPv4
  // address, which leaves the index to decide. idv1 stays down and without an address.
  testsupport::ShResult setup = testsupport::Sh(
      "ip link add docker0 address 02:42:00:00:00:01 type bridge && ip link set docker0 up"
      " && ip addr add 172.17.0.1/16 dev docker0"
      " && ip link add idv0 address 02:00:00:00:00:01 type veth peer name idv1 address 02:00:00:00:00:02"
      " && ip link set idv0 up && ip addr add 10.9.0.1/24 dev idv0");
  ASSERT_EQ(setup.status, 0) << setup.output;

  IdentityFacts computed = ReadIdentity(wire::kPort);
  ASSERT_EQ(computed.error, "");
  // No service has been started in the namespace yet, so the answer must be the computed one.
  EXPECT_FALSE(computed.asked);
  // The prefix length /16 given to docker0 appears in the answer as the mask 255.255.0.0.
  EXPECT_NE(computed.answer.find("\"MacAddress\":\"02:42:00:00:00:01\",\"IpAddress\":\"172.17.0.1\","
                                 "\"SubnetMask\":\"255.255.0.0\""),
            std::string::npos)
      << computed.answer;
  EXPECT_EQ(computed.interface, "docker0");
  EXPECT_EQ(computed.kind, InterfaceKind::kGuestBridge);
  EXPECT_EQ(computed.mac, "02:42:00:00:00:01");
  // A software bridge has no permanent address, so judging these facts would rest on assign_type.
  EXPECT_EQ(computed.permanent, "");
  // idv1's MAC is listed although that link is down. It comes before idv0's because the kernel
  // registers a veth's peer first.
  EXPECT_EQ(computed.macs, (std::vector<std::string>{"02:42:00:00:00:01", "02:00:00:00:00:02",
                                                     "02:00:00:00:00:01"}));

  testsupport::ServiceProcess service(testsupport::ServiceProcess::ServiceArgv());
  // Without this wait the query could come before the service listens, and ReadIdentity would
  // quietly fall back to computing, leaving asked false.
  ASSERT_TRUE(service.WaitForOutput("TCP server listening")) << service.Output();
  IdentityFacts asked = ReadIdentity(wire::kPort);
  EXPECT_TRUE(asked.asked);
  // Byte-for-byte equality shows that the fallback makes the same choice and encoding as the
  // running service.
  EXPECT_EQ(asked.answer, computed.answer);
}

}  // namespace
}  // namespace doctor
