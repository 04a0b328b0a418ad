#include "internal/server/tcp_socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/wire/protocol.h"

namespace server {
namespace {

using wire::kPort;

// A failed call gives -1, which none of the tests expects, so it shows up as a failed comparison.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

class TcpSocketTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(netns_.ok()) << netns_.error(); }
  testsupport::ScopedNetns netns_;
};

TEST_F(TcpSocketTest, ListenerIsIPv4OnEveryAddressNonBlockingAndCloseOnExec) {
  base::Result<os::OwnFd> listener = OpenTCPListener(kPort);
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  int fd = listener.value().get();
  EXPECT_EQ(LocalAddressText(fd), "0.0.0.0:20388");
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_DOMAIN), AF_INET);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_ACCEPTCONN), 1);
  int status_flags = ::fcntl(fd, F_GETFL);
  ASSERT_TRUE(testsupport::Succeeded(status_flags));
  EXPECT_NE(status_flags & O_NONBLOCK, 0);
  int fd_flags = ::fcntl(fd, F_GETFD);
  ASSERT_TRUE(testsupport::Succeeded(fd_flags));
  EXPECT_NE(fd_flags & FD_CLOEXEC, 0);
}

// Linux copies these from the listener at accept; the server relies on it
// instead of setting them on every connection.
TEST_F(TcpSocketTest, AcceptedSocketsInheritNoDelayAndKeepAlive) {
  base::Result<os::OwnFd> listener = OpenTCPListener(kPort);
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  os::OwnFd client = testsupport::ConnectTCP("127.0.0.1", kPort);
  ASSERT_TRUE(testsupport::Succeeded(client.get()));
  os::OwnFd accepted(::accept4(listener.value().get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(testsupport::Succeeded(accepted.get()));
  struct Case {
    const char* name;
    int level;
    int option;
    int want;
  };
  for (const Case& c : {Case{"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
                        Case{"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
                        Case{"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
                        Case{"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 15},
                        Case{"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 9}}) {
    EXPECT_EQ(IntOption(accepted.get(), c.level, c.option), c.want) << c.name;
  }
}

TEST_F(TcpSocketTest, BacklogIsTheSystemMaximum) {
  // The setting belongs to the namespace, so the test may change it.
  std::ofstream("/proc/sys/net/core/somaxconn") << 777;
  base::Result<os::OwnFd> listener = OpenTCPListener(kPort);
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  // For a listener, ss shows the backlog as Send-Q.
  testsupport::ShResult ss = testsupport::Sh("ss -Hltn 'sport = :20388'");
  ASSERT_EQ(ss.status, 0) << ss.output;
  std::istringstream fields(ss.output);
  std::string state, recv_q, send_q;
  fields >> state >> recv_q >> send_q;
  EXPECT_EQ(send_q, "777") << ss.output;
}

TEST_F(TcpSocketTest, PortTakenIsABindErrorNamingTheAddress) {
  base::Result<os::OwnFd> first = OpenTCPListener(kPort);
  ASSERT_TRUE(first.ok()) << first.error().text();
  base::Result<os::OwnFd> second = OpenTCPListener(kPort);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "listen tcp4 :20388: bind: address already in use");
}

}  // namespace
}  // namespace server
