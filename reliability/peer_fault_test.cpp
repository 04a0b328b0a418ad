// Peers that misbehave: connections reset before the answer, with or
// without a query, and a query cut across two packets. The service must drop
// them, keep no descriptor for them and go on answering.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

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

constexpr int kResets = 1000;

class PeerFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(machine_.error(), "");
    ASSERT_TRUE(machine_.Start()) << machine_.service().Output();
    ASSERT_EQ(Query(), ExpectedAnswer());
    baseline_fds_ = OpenFdCount(pid());
  }

  pid_t pid() { return machine_.service().pid(); }

  os::OwnFd Connect() {
    return testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort);
  }

  testsupport::TestMachine machine_;
  size_t baseline_fds_ = 0;
};

TEST_F(PeerFaultTest, ResetsBeforeTheAnswerCostNothing) {
  for (int i = 0; i < kResets; ++i) {
    os::OwnFd fd = Connect();
    ASSERT_TRUE(testsupport::Succeeded(fd.get())) << "connection " << i;
    // Half send a query first, half reset straight away.
    if (i % 2 == 0) {
      ASSERT_TRUE(testsupport::SendAll(fd.get(), "{\"Request\":0}"));
    }
    testsupport::SetLingerZero(fd.get());
  }
  EXPECT_TRUE(machine_.service().WaitForCount("msg=\"TCP connection received\"", 1 + kResets,
                                              std::chrono::seconds(60)));
  EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(pid()) == baseline_fds_; }))
      << OpenFdCount(pid()) << " descriptors open, " << baseline_fds_ << " before";
  EXPECT_EQ(Query(), ExpectedAnswer());
  EXPECT_TRUE(Running(pid()));
}

TEST_F(PeerFaultTest, QuerySplitAcrossTwoPacketsIsDropped) {
  os::OwnFd fd = Connect();
  ASSERT_TRUE(testsupport::Succeeded(fd.get()));
  int on = 1;
  ASSERT_TRUE(testsupport::Succeeded(::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)));
  ASSERT_TRUE(testsupport::SendAll(fd.get(), "{\"Requ"));
  // The service reads once: what arrived by then is the whole query.
  ASSERT_TRUE(machine_.service().WaitForOutput(
      "msg=\"TCP message: not a valid Zarnu request\" error=\"unexpected end of JSON input\""))
      << machine_.service().Output();
  (void)testsupport::SendAll(fd.get(), "est\":0}");
  testsupport::Received received = testsupport::ReadToEnd(fd.get());
  EXPECT_EQ(received.data, "");
  EXPECT_NE(received.error, ETIMEDOUT);
  EXPECT_EQ(Query(), ExpectedAnswer());
}

}  // namespace
}  // namespace reliability
