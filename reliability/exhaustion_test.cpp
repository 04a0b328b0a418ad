// Descriptor exhaustion: the service under a limit of 64 descriptors (soft
// and hard, since it raises soft to hard) meets 500 connections at once.
// While it cannot accept it must back off instead of spinning: little CPU,
// few accept error records. Once the peers close it answers again.
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/os/fd.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"
#include "reliability/probe.h"

namespace reliability {
namespace {

constexpr int kPeers = 500;
constexpr auto kWindow = std::chrono::seconds(3);

TEST(ExhaustionTest, BacksOffWhileOutOfDescriptorsAndRecovers) {
  RaiseOwnFdLimit();
  testsupport::TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  testsupport::ServiceProcess service(
      {"/usr/bin/prlimit", "--nofile=64:64", "--", testsupport::ServiceBinaryPath()},
      {"PATH=" + machine.bin()});
  ASSERT_TRUE(service.WaitForOutput("msg=\"TCP server listening\"")) << service.Output();
  ASSERT_TRUE(service.WaitForOutput("msg=\"UDP server listening\"")) << service.Output();
  ASSERT_EQ(Query(), ExpectedAnswer());

  std::vector<os::OwnFd> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort));
    ASSERT_TRUE(testsupport::Succeeded(peers.back().get())) << "connection " << i;
  }
  ASSERT_TRUE(service.WaitForOutput("msg=\"TCP accept error\"")) << "the limit was never reached";
  const std::string accept_error = "msg=\"TCP accept error\" error=\"accept tcp4 0.0.0.0:20388: accept4: "
                                   "too many open files\"";

  size_t errors_before = CountOf(service.Output(), "msg=\"TCP accept error\"");
  long ticks_before = CpuTicks(service.pid());
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);  // the measured window, not an assertion
  long ticks = CpuTicks(service.pid()) - ticks_before;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string log = service.Output();
  size_t errors = CountOf(log, "msg=\"TCP accept error\"");
  size_t accepted = CountOf(log, "msg=\"TCP connection received\"");
  printf("exhaustion: %ld CPU ticks in %.2f s (%ld ticks/s); accept error records %zu in the window, "
         "%zu in all; %zu connections accepted before the limit\n",
         ticks, wall, TicksPerSecond(), errors - errors_before, errors, accepted);

  // A loop that retried at once would burn a whole core and log thousands.
  EXPECT_LT(static_cast<double>(ticks), 0.2 * wall * static_cast<double>(TicksPerSecond()));
  EXPECT_LE(errors - errors_before, 20u);
  EXPECT_LE(errors, 50u);
  EXPECT_GT(CountOf(log, accept_error), 0u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);

  peers.clear();
  // Every connection is then accepted, finds end of stream and is dropped.
  EXPECT_TRUE(service.WaitForCount("msg=\"TCP connection received\"", 1 + kPeers, std::chrono::seconds(60)));
  EXPECT_EQ(Query(), ExpectedAnswer());
  EXPECT_TRUE(Running(service.pid()));
}

}  // namespace
}  // namespace reliability
