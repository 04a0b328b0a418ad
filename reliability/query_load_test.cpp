// Load on the device query server: 20,000 queries from 200 concurrent
// clients while 2,000 silent connections wait. Every query is answered byte
// for byte; afterwards the service holds no more descriptors than before and
// its resident memory is back near where it started.
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/os/fd.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"
#include "reliability/probe.h"

namespace reliability {
namespace {

constexpr int kClients = 200;
constexpr int kQueriesPerClient = 100;
constexpr size_t kSilent = 2000;
constexpr long kMemoryMarginKiB = 8 * 1024;

TEST(QueryLoadTest, AnswersEveryQueryAndGivesBackWhatItTook) {
  RaiseOwnFdLimit();
  testsupport::TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  ASSERT_TRUE(machine.Start()) << machine.service().Output();
  const pid_t pid = machine.service().pid();
  const std::string expected = ExpectedAnswer();
  ASSERT_EQ(Query(), expected);
  const size_t fds_before = OpenFdCount(pid);
  const long rss_before = ResidentKiB(pid);

  std::vector<os::OwnFd> silent;
  for (size_t i = 0; i < kSilent; ++i) {
    silent.push_back(testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort));
    ASSERT_TRUE(testsupport::Succeeded(silent.back().get())) << "silent connection " << i;
  }
  ASSERT_TRUE(WaitUntil([&] { return OpenFdCount(pid) >= fds_before + kSilent; }))
      << OpenFdCount(pid) << " descriptors open";

  std::atomic<int> answered{0}, wrong{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int q = 0; q < kQueriesPerClient; ++q) ++(Query() == expected ? answered : wrong);
    });
  }
  for (std::thread& t : clients) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss_loaded = ResidentKiB(pid);
  const size_t fds_loaded = OpenFdCount(pid);

  silent.clear();
  bool released = WaitUntil([&] { return OpenFdCount(pid) == fds_before; });
  const long rss_after = ResidentKiB(pid);
  printf("query load: %d of %d answered byte-exact in %.2f s (%.0f/s), %d wrong or missing; "
         "descriptors %zu before, %zu under load, %zu after; RSS %ld KiB before, %ld under load, "
         "%ld after\n",
         answered.load(), kClients * kQueriesPerClient, seconds, answered.load() / seconds, wrong.load(),
         fds_before, fds_loaded, OpenFdCount(pid), rss_before, rss_loaded, rss_after);

  EXPECT_EQ(answered.load(), kClients * kQueriesPerClient);
  EXPECT_TRUE(released) << OpenFdCount(pid) << " descriptors open, " << fds_before << " before";
  // Sanitizers keep freed memory in quarantine: their figures say nothing.
  if (!Sanitized()) {
    EXPECT_LE(rss_after, rss_before + kMemoryMarginKiB);
  }
  EXPECT_TRUE(Running(pid));
}

}  // namespace
}  // namespace reliability
