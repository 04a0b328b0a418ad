// The arming, its reasons as a table, and the whole of it against the real
// kernel in a namespace of its own, where no device can wake anything.
#include "wake/arm.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/netns.h"

namespace wake {
namespace {

TEST(RefusalReasonTest, SaysPlainlyWhyNothingWasArmed) {
  struct Case {
    bool reading;
    int refused;
    const char* reason;
  } cases[] = {
      {true, EOPNOTSUPP, "the device has no wake settings"},
      {false, EOPNOTSUPP, "the device cannot wake the system"},
      {false, EPERM, "not permitted: setting wake needs CAP_NET_ADMIN"},
      {true, ENODEV, "no such device"},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusalReason(c.reading, c.refused), c.reason) << c.refused;
}

class ArmWakeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(netns_.ok()) << netns_.error(); }

  static void Run(const std::string& command) {
    testsupport::ShResult result = testsupport::Sh(command);
    ASSERT_EQ(result.status, 0) << command << ": " << result.output;
  }

  static std::vector<std::string> Arm(bool* armed) {
    testsupport::LogCapture log;
    *armed = ArmWake();
    return log.Records();
  }

 private:
  testsupport::ScopedNetns netns_;
};

TEST_F(ArmWakeTest, AVethIsNotArmedAndTheRecordSaysWhy) {
  Run("ip link add wol0 address 02:00:00:00:30:01 type veth peer name wol1 && "
      "ip addr add 10.77.30.1/24 dev wol0 && ip link set wol0 up && ip link set wol1 up");
  bool armed = true;
  std::vector<std::string> records = Arm(&armed);
  EXPECT_FALSE(armed);
  EXPECT_EQ(records, std::vector<std::string>{
                         "level=WARN msg=\"Wake-on-LAN not armed\" interface=wol0 "
                         "reason=\"the device has no wake settings\""});
}

TEST_F(ArmWakeTest, WithoutAPrimaryInterfaceNothingIsArmed) {
  // Down, or up without an IPv4 address: neither is the primary interface.
  Run("ip link add wol0 type veth peer name wol1 && ip addr add 10.77.30.1/24 dev wol0 && ip link set wol1 up");
  bool armed = true;
  std::vector<std::string> records = Arm(&armed);
  EXPECT_FALSE(armed);
  EXPECT_EQ(records, std::vector<std::string>{
                         "level=WARN msg=\"Wake-on-LAN not armed\" interface=\"\" reason=\"no primary interface\""});
}

}  // namespace
}  // namespace wake
