#include "ctl/doctor/wake.h"

#include <errno.h>
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include "internal/testsupport/netns.h"

namespace doctor {
namespace {

constexpr uint32_t kPumbg = WAKE_PHY | WAKE_UCAST | WAKE_MCAST | WAKE_BCAST | WAKE_MAGIC;

WakeFacts Eth(uint32_t enabled, const std::string& armed) {
  WakeFacts facts;
  facts.interface = "eth0";
  facts.wake = {kPumbg, enabled, 48};
  facts.armed = armed;
  facts.sleep_armed = armed;
  return facts;
}

TEST(WakeTest, JudgesModesAndArming) {
  WakeFacts e1000 = Eth(0, "enabled");
  e1000.not_armed = "the device cannot wake the system";
  WakeFacts veth = Eth(0, "disabled");
  veth.refused = EOPNOTSUPP;
  WakeFacts no_magic = Eth(0, "disabled");
  no_magic.wake.supported = WAKE_PHY;
  WakeFacts wifi = Eth(0, "disabled");
  wifi.interface = "wlan0";
  wifi.wifi = true;
  WakeFacts refused = Eth(0, "disabled");
  refused.refused = EPERM;
  WakeFacts half = Eth(0, "enabled");
  half.sleep_armed = "disabled";
  struct Case {
    WakeFacts facts;
    Verdict verdict;
    std::string fact;
    std::string remedy;  // "" for any, with ok
  } cases[] = {
      {Eth(0, "disabled"), Verdict::kWarn,
       "eth0 can wake on a magic packet but is not armed: Wake-on d (supports pumbg), "
       "zarnu-companion-wake.service disabled",
       "systemctl enable --now zarnu-companion-wake.service"},
      {Eth(0, "enabled"), Verdict::kOk,
       "eth0 reads Wake-on d (supports pumbg); zarnu-companion-wake.service arms magic-packet wake at boot, "
       "before sleep and at shutdown", ""},
      {Eth(WAKE_MAGIC, "disabled"), Verdict::kOk,
       "eth0 wakes on a magic packet now, Wake-on g (supports pumbg) (drivers may clear it across a sleep; "
       "zarnu-companion-wake.service would arm it each time)", ""},
      {half, Verdict::kWarn,
       "eth0 reads Wake-on d (supports pumbg); zarnu-companion-wake.service arms it at boot and shutdown, but "
       "zarnu-companion-wake-sleep.service is disabled, so a sleep is not armed",
       "systemctl enable zarnu-companion-wake-sleep.service"},
      {e1000, Verdict::kFail,
       "eth0 cannot wake the machine: its driver lists Wake-on d (supports pumbg), but zarnu-arm-wake was "
       "refused: the device cannot wake the system",
       "wake it through an interface that can, or turn on Wake-on-LAN in the firmware"},
      {veth, Verdict::kFail, "eth0 cannot wake the machine: it has no wake settings",
       "wake it through an interface that can, or turn on Wake-on-LAN in the firmware"},
      {no_magic, Verdict::kFail, "eth0 cannot wake the machine on a magic packet: Wake-on d (supports p)",
       "wake it through an interface that can, or turn on Wake-on-LAN in the firmware"},
      {refused, Verdict::kWarn, "reading eth0's Wake-on-LAN settings was refused to this user",
       "run zarnu-ctl doctor as root"},
  };
  for (const Case& c : cases) {
    std::vector<Finding> got = JudgeWake(c.facts);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].verdict, c.verdict) << c.fact;
    EXPECT_EQ(got[0].fact, c.fact);
    EXPECT_EQ(got[0].remedy, c.remedy);
  }
  std::vector<Finding> said = JudgeWake(wifi);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].verdict, Verdict::kWarn);
  EXPECT_NE(said[0].fact.find("wlan0 is Wi-Fi"), std::string::npos);
  EXPECT_NE(said[0].fact.find("WoWLAN"), std::string::npos);
}

// The kernel's own answer for a primary interface without wake settings.
TEST(WakeTest, ReaderAsksTheKernelForThePrimaryInterface) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::ShResult setup = testsupport::Sh(
      "ip link add wakev0 type veth peer name wakev1 && ip link set wakev0 up"
      " && ip addr add 10.9.0.1/24 dev wakev0");
  ASSERT_EQ(setup.status, 0) << setup.output;
  WakeFacts facts = ReadWake();
  EXPECT_EQ(facts.interface, "wakev0");
  EXPECT_EQ(facts.error, "");
  EXPECT_EQ(facts.refused, EOPNOTSUPP);
  std::vector<Finding> got = JudgeWake(facts);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fact, "wakev0 cannot wake the machine: it has no wake settings");
}

}  // namespace
}  // namespace doctor
