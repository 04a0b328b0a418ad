// The ethtool netlink against the real kernel, in a namespace of its own: a
// veth has no wake settings, and the kernel says so.
#include "internal/network/ethtool.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include "internal/testsupport/netns.h"

namespace network {
namespace {

TEST(EthtoolTest, AVethHasNoWakeSettings) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::ShResult made = testsupport::Sh("ip link add wol0 type veth peer name wol1");
  ASSERT_EQ(made.status, 0) << made.output;
  int index = static_cast<int>(if_nametoindex("wol0"));
  ASSERT_GT(index, 0);

  Ethtool ethtool;
  base::Result<EthtoolReply> read = ethtool.GetWake(index);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value().refused, EOPNOTSUPP);
  // The same socket serves the next request, a setting refused alike.
  base::Result<EthtoolReply> set = ethtool.EnableWake(index, 1u << 5, 8);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(set.value().refused, EOPNOTSUPP);
}

TEST(EthtoolTest, ANameThatIsGoneIsRefused) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  Ethtool ethtool;
  base::Result<EthtoolReply> read = ethtool.GetWake(4242);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value().refused, ENODEV);
}

}  // namespace
}  // namespace network
