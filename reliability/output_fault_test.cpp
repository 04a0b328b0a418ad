// The service's standard output failing: closed from the start, the service
// keeps serving and no log text reaches a peer; a pipe whose reader has
// gone ends the process by SIGPIPE at the next record.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

// Which socket would inherit a closed descriptor 1 is a race between the
// endpoints' threads, so the service is started a few times.
constexpr int kStarts = 4;
constexpr int kQueries = 50;

bool Answering() {
  return WaitUntil([] {
    return testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort).valid();
  });
}

TEST(OutputFaultTest, ClosedStandardOutputKeepsServing) {
  testsupport::TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  for (int start = 0; start < kStarts; ++start) {
    // The shell closes descriptor 1 and becomes the service.
    testsupport::ServiceProcess service({"/bin/sh", "-c", "exec \"$0\" >&-",
                                         testsupport::ServiceBinaryPath()},
                                        {"PATH=" + machine.bin()});
    ASSERT_TRUE(Answering());
    int answered = 0;
    for (int i = 0; i < kQueries; ++i) {
      // Datagrams make the other endpoint log too.
      machine.Send("{\"MacAddress\":\"02:00:00:00:00:01\",\"Command\":1}");
      if (Query() == ExpectedAnswer()) ++answered;
    }
    EXPECT_EQ(answered, kQueries) << "start " << start;
    EXPECT_TRUE(Running(service.pid())) << "start " << start;
    EXPECT_EQ(service.Output(), "");
  }
}

TEST(OutputFaultTest, PipeWithoutReaderEndsTheProcessBySigpipe) {
  testsupport::TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  testsupport::TempDir dir;
  std::string fifo = dir.path() + "/out";
  ASSERT_TRUE(testsupport::Succeeded(::mkfifo(fifo.c_str(), 0600)));
  os::OwnFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(testsupport::Succeeded(reader.get()));
  // An ignored SIGPIPE would be inherited; the service must meet the default.
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  testsupport::ServiceProcess service({"/bin/sh", "-c", "exec \"$0\" >\"$1\"",
                                       testsupport::ServiceBinaryPath(), fifo},
                                      {"PATH=" + machine.bin()});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(Answering());
  EXPECT_EQ(Query(), ExpectedAnswer());

  reader.reset();
  // The next record, for this connection, meets the broken pipe.
  (void)testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort);
  int status = service.Wait();
  ASSERT_NE(status, -1) << "the service is still running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
}

}  // namespace
}  // namespace reliability
