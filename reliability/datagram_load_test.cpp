// A storm of 100,000 datagrams (invalid, for other machines, oversized, and
// now and then a command for this machine that runs a child program) while
// device queries go on. The service must survive it, leave no child behind,
// zombie or not, and keep answering queries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/os/fd.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"
#include "reliability/probe.h"

namespace reliability {
namespace {

constexpr int kDatagrams = 100'000;
constexpr int kBurst = 64;
constexpr int kMaxQueries = 20'000;

// Bytes waiting in the receive queue of the service's UDP socket, as
// /proc/net/udp of this thread's namespace shows them (0 when not found).
long QueuedBytes() {
  std::istringstream in(testsupport::ReadFile("/proc/thread-self/net/udp"));
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local.size() > 5 && local.substr(local.size() - 5) == ":4FA4") {  // port 20388
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return 0;
}

// Bounded: a stuck service costs the storm at most a second per burst.
void WaitForEmptyQueue() {
  for (int polls = 0; polls < 1000 && QueuedBytes() > 0; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The i-th datagram of the storm.
std::string Datagram(int i) {
  if (i % 1000 == 0) return "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":1}";
  switch (i % 5) {
    case 0: return std::string(static_cast<size_t>(i % 97), static_cast<char>(i));
    case 1: return "{\"MacAddress\":\"02-00-00-00-" + std::to_string(i % 90 + 10) + "-01\",\"Command\":0}";
    case 2: return "{\"MacAddress\":\"" + std::string(5000 + i % 3000, 'a') + "\",\"Command\":3}";
    case 3: return i % 2 ? "" : "null";
    default: return "{\"Command\":\"3\"," + std::string(static_cast<size_t>(i % 200), ' ') + "}";
  }
}

TEST(DatagramLoadTest, SurvivesAStormWhileAnsweringQueries) {
  testsupport::TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  ASSERT_TRUE(machine.Start()) << machine.service().Output();
  const pid_t pid = machine.service().pid();
  const std::string expected = ExpectedAnswer();

  std::atomic<bool> storming{true};
  std::atomic<int> answered{0}, wrong{0};
  std::thread queries([&] {
    for (int q = 0; q < kMaxQueries && (storming || q == 0); ++q) ++(Query() == expected ? answered : wrong);
  });

  os::OwnFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(testsupport::Succeeded(sender.get()));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(wire::kPort);
  ::inet_pton(AF_INET, testsupport::TestMachine::kAddress, &to.sin_addr);
  int sent = 0;
  for (int i = 0; i < kDatagrams; ++i) {
    // Bursts that mostly fit the socket buffer, so that the service reads
    // most of the storm rather than the kernel dropping it.
    if (i % kBurst == 0) WaitForEmptyQueue();
    std::string d = Datagram(i);
    if (::sendto(sender.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
      ++sent;
    }
  }
  storming = false;
  queries.join();

  // Once a barrier is handled, so is every datagram queued before it. A full
  // socket buffer drops barriers too, so they are sent until one gets in.
  bool drained = false;
  for (int b = 0; b < 60 && !drained; ++b) {
    machine.Send("{\"MacAddress\":\"storm-end-" + std::to_string(b) + "\"}");
    drained = machine.service().WaitForOutput("targetMac=storm-end-", std::chrono::seconds(1));
  }
  std::string log = machine.service().Output();
  std::vector<char> children = ChildStates(pid);
  size_t commands_run = CountOf(machine.Recorded("systemctl"), "\n");
  printf("datagram load: %d sent, %zu received by the service (with the barriers), %zu power "
         "commands run; %d queries answered byte-exact during the storm, %d wrong; %zu children left\n",
         sent, CountOf(log, "msg=\"UDP message received\""), commands_run, answered.load(), wrong.load(),
         children.size());

  EXPECT_EQ(sent, kDatagrams);
  EXPECT_TRUE(drained);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(children.size(), 0u) << "first state " << (children.empty() ? '-' : children[0]);
  EXPECT_EQ(commands_run, CountOf(log, "msg=\"UDP message: executing power command\" command=1"));
  EXPECT_EQ(Query(), expected);
  EXPECT_TRUE(Running(pid));
}

}  // namespace
}  // namespace reliability
