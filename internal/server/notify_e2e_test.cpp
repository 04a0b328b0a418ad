// The service under a service manager: READY=1 goes out once both ports take
// traffic, never when one cannot open, and a failed notification only costs
// a log record.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>

#include "internal/os/fd.h"
#include "internal/testsupport/notify_socket.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using testsupport::NotifySocket;
using testsupport::ServiceProcess;
using testsupport::TestMachine;

const std::string kUdpListening = "msg=\"UDP server listening\" port=20388\n";
const std::string kTcpListening = "msg=\"TCP server listening\" port=20388\n";

// True when a device query on TCP 20388 gets an answer about the machine.
bool AnswersQuery() {
  os::OwnFd client = testsupport::ConnectTCP(TestMachine::kAddress, wire::kPort);
  if (!client.valid() || !testsupport::SendAll(client.get(), "{\"Request\":0}")) return false;
  return testsupport::ReadToEnd(client.get()).data.find("\"IpAddress\":\"10.88.0.1\"") !=
         std::string::npos;
}

TEST(NotifyE2eTest, ReadyComesOnceWhenBothPortsServe) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  ServiceProcess service(ServiceProcess::ServiceArgv(),
                         {"PATH=" + machine.bin(), manager.Variable()});

  ASSERT_EQ(manager.Receive(), "READY=1") << service.Output();
  // Both endpoints had logged that they listen before the notification, and
  // serve at once.
  std::string output = service.Output();
  EXPECT_NE(output.find(kUdpListening), std::string::npos) << output;
  EXPECT_NE(output.find(kTcpListening), std::string::npos) << output;
  EXPECT_TRUE(AnswersQuery());
  machine.Send("null");
  EXPECT_TRUE(service.WaitForOutput("msg=\"UDP message received\""));
  // Each endpoint calls its hook before it serves, so after a query and a
  // datagram served, every notification is already queued: one only.
  EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
  EXPECT_EQ(service.Output().find("level=ERROR"), std::string::npos) << service.Output();
}

// A manager too busy to read: READY=1 waits for room in its queue, and the
// service serves meanwhile.
TEST(NotifyE2eTest, AFullQueueDelaysReadyButNotServing) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  size_t queued = manager.Fill();
  ASSERT_GT(queued, 0u);
  ServiceProcess service(ServiceProcess::ServiceArgv(),
                         {"PATH=" + machine.bin(), manager.Variable()});

  EXPECT_TRUE(service.WaitForOutput(
      "level=INFO msg=\"Readiness notification waits: the service manager's queue is full\"\n"))
      << service.Output();
  EXPECT_TRUE(AnswersQuery());
  machine.Send("null");
  EXPECT_TRUE(service.WaitForOutput("msg=\"UDP message received\""));
  for (size_t i = 0; i < queued; ++i) ASSERT_EQ(manager.Receive(), "FILL") << i;
  EXPECT_EQ(manager.Receive(), "READY=1") << service.Output();
  EXPECT_EQ(service.Output().find("level=ERROR"), std::string::npos) << service.Output();
}

TEST(NotifyE2eTest, NoReadyWhenAPortIsTaken) {
  const struct {
    int type;
    const char* failure;
  } cases[] = {
      {SOCK_DGRAM, "msg=\"UDP server error\" error=\"listen udp4 0.0.0.0:20388: bind: "
                   "address already in use\"\n"},
      {SOCK_STREAM, "msg=\"TCP server error\" error=\"listen tcp4 :20388: bind: "
                    "address already in use\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    TestMachine machine;
    ASSERT_EQ(machine.error(), "");
    // Held on the wildcard address, as another program would.
    os::OwnFd taken = testsupport::BoundSocket(c.type, "0.0.0.0", wire::kPort);
    ASSERT_TRUE(testsupport::Succeeded(taken.get()));
    NotifySocket manager(NotifySocket::Kind::kAbstract);
    ASSERT_TRUE(manager.ok());
    ServiceProcess service(ServiceProcess::ServiceArgv(),
                           {"PATH=" + machine.bin(), manager.Variable()});

    int status = service.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(service.Output().find(c.failure), std::string::npos) << service.Output();
    // The process is gone: whatever it sent is queued by now.
    EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
  }
}

TEST(NotifyE2eTest, AFailedNotificationIsLoggedAndTheServiceServes) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/notify";
  ASSERT_TRUE(machine.Start({"NOTIFY_SOCKET=" + missing})) << machine.service().Output();

  EXPECT_TRUE(machine.service().WaitForOutput(
      "level=ERROR msg=\"Readiness notification error\" error=\"notify " + missing +
      ": sendto: no such file or directory\"\n"))
      << machine.service().Output();
  EXPECT_TRUE(AnswersQuery());
  EXPECT_EQ(machine.Handle("null"),
            (std::vector<std::string>{
                "level=INFO msg=\"UDP message received\" from=" + machine.From(),
                "level=INFO msg=\"UDP message: power command is not for this machine\" "
                "targetMac=\"\""}));
}

}  // namespace
}  // namespace server
