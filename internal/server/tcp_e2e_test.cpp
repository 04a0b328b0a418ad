// The built service, run in a private namespace, as a controller sees it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testsupport/device_query.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/record.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/wire/protocol.h"

namespace server {
namespace {

using testsupport::kLoopback;
using wire::kPort;

// Compared whole against single records, so a changed field or level fails the tests. The port is
// spelled out in the texts and has to change together with kPort.
constexpr char kStarting[] = R"(level=INFO msg="Zarnu Companion starting")";
constexpr char kListening[] = R"(level=INFO msg="TCP server listening" port=20388)";
// Only a fragment: the full record goes on with the peer's address, which differs for each
// connection.
constexpr char kReceived[] = R"(msg="TCP connection received")";

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netns_.ok()) << netns_.error();
    ASSERT_EQ(testsupport::AddTestInterface(), "");
    service_ = std::make_unique<testsupport::ServiceProcess>(testsupport::ServiceProcess::ServiceArgv());
    ASSERT_TRUE(service_->WaitForOutput(kListening)) << service_->Output();
  }

  std::string Log() const { return service_->Output(); }

  void ExpectAnswered(const std::string& address) {
    os::OwnFd client = testsupport::ConnectTCP(address, kPort);
    ASSERT_TRUE(testsupport::Succeeded(client.get())) << address;
    ASSERT_TRUE(testsupport::SendAll(client.get(), R"({"Request":0})"));
    testsupport::Received received = testsupport::ReadToEnd(client.get());
    EXPECT_EQ(received.data, testsupport::ExpectedAnswer()) << address;
    EXPECT_EQ(received.error, 0) << address;
  }

  // Declared before service_, so it is destroyed after it and the namespace object outlives the
  // service process.
  testsupport::ScopedNetns netns_;
  std::unique_ptr<testsupport::ServiceProcess> service_;
};

TEST_F(ServiceTest, StartsWithTheStartRecord) {
  std::vector<std::string> records = testsupport::LogRecords(Log());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), kStarting);
  EXPECT_EQ(std::count(records.begin(), records.end(), kListening), 1);
}

TEST_F(ServiceTest, AnswersOrDropsEachQuery) {
  for (const testsupport::QueryCase& c : testsupport::QueryCases()) {
    testsupport::ExpectServed(c, [this] { return Log(); });
  }
}

TEST_F(ServiceTest, AnswersOnEveryLocalAddress) {
  ExpectAnswered(kLoopback);
  ExpectAnswered("10.231.7.9");
}

TEST_F(ServiceTest, QuerySplitAcrossTwoWritesIsInvalid) {
  const std::string kCutOff =
      R"(level=INFO msg="TCP message: not a valid Zarnu request" error="unexpected end of JSON input")";
  os::OwnFd client = testsupport::ConnectTCP(kLoopback, kPort);
  ASSERT_TRUE(testsupport::Succeeded(client.get()));
  ASSERT_TRUE(testsupport::SendAll(client.get(), R"({"Requ)"));
  // The pause: the second half goes only once the first has been read.
  ASSERT_TRUE(service_->WaitForOutput(kCutOff)) << Log();
  (void)testsupport::SendAll(client.get(), R"(est":0})");
  EXPECT_EQ(testsupport::ReadToEnd(client.get()).data, "");
  std::vector<std::string> records = testsupport::LogRecords(Log());
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2], testsupport::ReceivedRecord(testsupport::LocalPort(client.get())));
  EXPECT_EQ(records.back(), kCutOff);
}

TEST_F(ServiceTest, AnswersWhileAThousandPeersStaySilent) {
  constexpr size_t kSilent = 1000;
  std::vector<os::OwnFd> silent;
  for (size_t i = 0; i < kSilent; ++i) {
    silent.push_back(testsupport::ConnectTCP(kLoopback, kPort));
    ASSERT_TRUE(testsupport::Succeeded(silent.back().get())) << "connection " << i;
  }
  // The received record is logged on accept, before the first read, so this count shows that the
  // silent peers have left the listen queue before the queries start.
  ASSERT_TRUE(service_->WaitForCount(kReceived, kSilent));
  for (int i = 0; i < 20; ++i) ExpectAnswered(kLoopback);
  // Serving others must neither close a silent connection nor write to it.
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(),
                          [](const os::OwnFd& fd) { return testsupport::IsOpenAndQuiet(fd.get()); }));
}

TEST(ServiceExitTest, PortTakenForTcpEndsTheServiceWithStatusOne) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  os::OwnFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  ASSERT_TRUE(testsupport::Succeeded(::bind(taken.get(), reinterpret_cast<const sockaddr*>(&address),
                                            sizeof address)));
  ASSERT_TRUE(testsupport::Succeeded(::listen(taken.get(), 1)));

  testsupport::ServiceProcess service(testsupport::ServiceProcess::ServiceArgv());
  int status = service.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The UDP endpoint may have come up first; its record may stand anywhere
  // after the start record.
  std::vector<std::string> records = testsupport::LogRecords(service.Output());
  std::erase(records, R"(level=INFO msg="UDP server listening" port=20388)");
  EXPECT_EQ(records, (std::vector<std::string>{
                         kStarting, R"(level=ERROR msg="TCP server error" )"
                                    R"(error="listen tcp4 :20388: bind: address already in use")"}));
}

}  // namespace
}  // namespace server
