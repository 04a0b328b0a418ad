/*
 * Runs real shell children and reads back their exit status, output lines and environment, then
 * enters a new network namespace and lists its links.
 */
#include "internal/testsupport/service.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "internal/testsupport/netns.h"

namespace testsupport {
namespace {

TEST(ServiceProcessTest, CapturesOutputAndExitStatus) {
  ServiceProcess child({"/bin/sh", "-c", "echo one; echo two; exit 3"});
  ASSERT_TRUE(child.started());
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(child.Lines(), (std::vector<std::string>{"one", "two"}));
  // The child has already been reaped, so this line can't come and the wait must report false.
  EXPECT_FALSE(child.WaitForOutput("three", std::chrono::milliseconds(50)));
}

TEST(ServiceProcessTest, EnvironmentChangesReachTheChild) {
  ServiceProcess child({"/bin/sh", "-c", "echo \"$ZARNU_PROBE\""}, {"ZARNU_PROBE=seen"});
  // A wait status holds the exit code in bits 8 to 15: exit 3 would be 0x300.
  ASSERT_EQ(child.Wait() >> 8, 0);
  EXPECT_EQ(child.Output(), "seen\n");
}

TEST(ScopedNetnsTest, GivesAFreshNamespaceWithLoopbackUp) {
  ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  ShResult links = Sh("ip -o link show");
  EXPECT_EQ(links.status, 0);
  EXPECT_NE(links.output.find("lo:"), std::string::npos);
  EXPECT_EQ(links.output.find("eth"), std::string::npos);
}

}  // namespace
}  // namespace testsupport
