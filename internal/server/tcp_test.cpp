#include "internal/server/tcp.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/logging/logger.h"
#include "internal/server/tcp_socket.h"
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

// Upper bound for the polling waits, so that a condition that never comes fails the test instead
// of hanging it.
constexpr auto kGuard = std::chrono::seconds(20);

size_t CountOf(const std::vector<std::string>& records, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const std::string& r) {
    return r.compare(0, prefix.size(), prefix) == 0;
  }));
}

void SetSomaxconn(int value) {
  std::ofstream("/proc/sys/net/core/somaxconn") << value;
}

// Runs ServeTCP on a thread of its own in a private namespace holding the
// test interface, with the log in a file of the test's.
class TcpLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netns_.ok()) << netns_.error();
    ASSERT_EQ(testsupport::AddTestInterface(), "");
    log_.reset(::open((dir_.path() + "/log").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(testsupport::Succeeded(log_.get()));
    logging::InstallDefault(log_.get());
  }

  // gtest calls this even when SetUp failed or the test never started a loop; there is nothing to
  // join then. The eventfd takes an 8-byte counter, and a value of 1 makes it readable.
  // loop_error_ is written by the loop's thread, so it is read only after the join.
  void TearDown() override {
    if (!loop_.joinable()) return;
    uint64_t one = 1;
    ssize_t written = ::write(stop_.get(), &one, sizeof one);
    ASSERT_TRUE(testsupport::Succeeded(written));
    ASSERT_EQ(written, 8);
    loop_.join();
    EXPECT_TRUE(loop_error_.ok()) << loop_error_.text();
  }

  // `before`, when given, runs once the listener is open, before any accept.
  void StartLoop(const std::function<void()>& before = nullptr) {
    base::Result<os::OwnFd> listener = OpenTCPListener(kPort);
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    if (before) before();
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    ASSERT_TRUE(testsupport::Succeeded(stop_.get()));
    loop_ = std::thread([this, fd = std::move(listener).value()]() mutable {
      loop_error_ = ServeTCP(std::move(fd), stop_.get());
    });
  }

  // Read through the open descriptor, so that it works while the process
  // may open no file.
  std::string Log() const {
    std::string log;
    char buffer[65536];
    ssize_t n;
    // The number of bytes read so far is the next offset, so each call starts again at the
    // beginning of the file without moving a shared position. End of file and an error both end
    // the loop with what was read.
    while ((n = ::pread(log_.get(), buffer, sizeof buffer, static_cast<off_t>(log.size()))) > 0) {
      log.append(buffer, static_cast<size_t>(n));
    }
    return log;
  }

  std::vector<std::string> Records() const { return testsupport::LogRecords(Log()); }

  bool WaitForRecords(const std::string& prefix, size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + kGuard;
    // Reads the whole log again on each round and accepts more than count records, so callers that
    // need an exact number must check it themselves.
    while (CountOf(Records(), prefix) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void ExpectAnswered(int fd) {
    ASSERT_TRUE(testsupport::SendAll(fd, R"({"Request":0})"));
    testsupport::Received received = testsupport::ReadToEnd(fd);
    EXPECT_EQ(received.data, testsupport::ExpectedAnswer());
    EXPECT_EQ(received.error, 0);
  }

  testsupport::ScopedNetns netns_;
  testsupport::TempDir dir_;
  os::OwnFd log_;
  os::OwnFd stop_;
  std::thread loop_;
  base::Error loop_error_;
};

TEST_F(TcpLoopTest, AnswersOrDropsEachQuery) {
  StartLoop();
  for (const testsupport::QueryCase& c : testsupport::QueryCases()) {
    testsupport::ExpectServed(c, [this] { return Log(); });
  }
}

TEST_F(TcpLoopTest, EndOfStreamIsAnEmptyQuery) {
  StartLoop();
  os::OwnFd client = testsupport::ConnectTCP(kLoopback, kPort);
  ASSERT_TRUE(testsupport::Succeeded(client.get()));
  ASSERT_TRUE(testsupport::Succeeded(::shutdown(client.get(), SHUT_WR)));
  testsupport::Received received = testsupport::ReadToEnd(client.get());
  EXPECT_EQ(received.data, "");
  EXPECT_EQ(received.error, 0);
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           testsupport::ReceivedRecord(testsupport::LocalPort(client.get())),
                           R"(level=INFO msg="TCP message: not a valid Zarnu request" )"
                           R"(error="unexpected end of JSON input")"}));
}

// With a record-preserving socket as the log, each write(2) is one message.
TEST_F(TcpLoopTest, AQueryLogsItsRecordsInOneWriteBeforeItsAnswer) {
  int fds[2];
  ASSERT_TRUE(testsupport::Succeeded(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds)));
  os::OwnFd reader(fds[0]);
  os::OwnFd writer(fds[1]);
  logging::InstallDefault(writer.get());
  // The query is there before the connection is accepted; one that came
  // later would find its first record written alone, while it waited.
  os::OwnFd client;
  StartLoop([&] {
    client = testsupport::ConnectTCP(kLoopback, kPort);
    ASSERT_TRUE(testsupport::SendAll(client.get(), R"({"Request":0})"));
  });
  ASSERT_TRUE(testsupport::Succeeded(client.get()));
  testsupport::Received received = testsupport::ReadToEnd(client.get());
  EXPECT_EQ(received.data, testsupport::ExpectedAnswer());
  // The answer has been read, so its records must be there already.
  char buffer[8192];
  ssize_t n = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  ::testing::AssertionResult read = testsupport::Succeeded(n);
  ssize_t more = ::recv(reader.get(), buffer + std::max<ssize_t>(n, 0), 1, MSG_DONTWAIT);
  logging::InstallDefault(log_.get());
  ASSERT_TRUE(read);
  ASSERT_GT(n, 0);
  EXPECT_LT(more, 0) << "more than one write";
  std::vector<std::string> records = testsupport::LogRecords(std::string(buffer, static_cast<size_t>(n)));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], testsupport::ReceivedRecord(testsupport::LocalPort(client.get())));
  EXPECT_EQ(records[1], R"(level=INFO msg="TCP message: device meta data request")");
  EXPECT_EQ(records[2].rfind(R"(level=INFO msg="TCP message: sending device meta data" )", 0), 0u)
      << records[2];
}

TEST_F(TcpLoopTest, ResetBeforeTheQueryIsAReadError) {
  StartLoop();
  os::OwnFd client = testsupport::ConnectTCP(kLoopback, kPort);
  ASSERT_TRUE(testsupport::Succeeded(client.get()));
  uint16_t port = testsupport::LocalPort(client.get());
  // Accepted and waiting in epoll, since nothing was sent.
  ASSERT_TRUE(WaitForRecords(testsupport::ReceivedRecord(port), 1));
  testsupport::SetLingerZero(client.get());
  client.reset();
  ASSERT_TRUE(WaitForRecords(R"(level=ERROR msg="TCP read error")", 1));
  EXPECT_EQ(Records().back(), R"(level=ERROR msg="TCP read error" error="read tcp4 127.0.0.1:20388->)"
                              R"(127.0.0.1:)" + std::to_string(port) +
                                  R"(: read: connection reset by peer")");
  // The loop goes on serving.
  os::OwnFd next = testsupport::ConnectTCP(kLoopback, kPort);
  ExpectAnswered(next.get());
}

TEST_F(TcpLoopTest, TenThousandSilentPeersDelayNoQuery) {
  constexpr size_t kSilent = 10000;
  rlimit limit{};
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &limit)));
  limit.rlim_cur = limit.rlim_max;
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &limit)));
  // The loop holds a descriptor for each silent connection, so the limit must reach 10000 + 512 =
  // 10512, the 512 being room for the rest.
  if (limit.rlim_max < kSilent + 512) GTEST_SKIP() << "open-file limit " << limit.rlim_max;
  // Has to precede StartLoop, since listen fixes the backlog from this setting.
  SetSomaxconn(65535);  // no connect waits for a retransmitted SYN
  StartLoop();
  testsupport::SilentPeers silent(kLoopback, kPort, kSilent);
  ASSERT_TRUE(silent.connected());
  // Waits until the silent peers have been accepted, so the 100 queries below run with 10000
  // connections open.
  ASSERT_TRUE(WaitForRecords(R"(level=INFO msg="TCP connection received")", kSilent));
  for (int i = 0; i < 100; ++i) {
    os::OwnFd client = testsupport::ConnectTCP(kLoopback, kPort);
    ExpectAnswered(client.get());
  }
  EXPECT_TRUE(silent.Finish()) << "a silent connection was closed or written to";
}

// The number and arguments of the system call a thread is blocked in.
std::vector<unsigned long long> BlockedCall(const std::string& task) {
  std::ifstream in("/proc/self/task/" + task + "/syscall");
  std::vector<unsigned long long> call;
  std::string word;
  // The kernel writes "running" for a thread that is not blocked, and -1 for one blocked outside a
  // system call. Neither starts with a digit, so both give an empty result. The call number is
  // decimal, the words after it hexadecimal.
  if (in >> word && !word.empty() && isdigit(static_cast<unsigned char>(word[0]))) {
    call.push_back(std::stoull(word));
    while (in >> word) call.push_back(std::stoull(word, nullptr, 16));
  }
  return call;
}

// Some architectures have no epoll_wait call, and the C library uses epoll_pwait there. The
// timeout is the fourth argument of both.
bool IsEpollWait(unsigned long long number) {
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return true;
#endif
  return number == SYS_epoll_pwait;
}

// The timeout argument of the epoll_wait some thread of this process is
// blocked in, or 0 when none is found before the guard runs out.
int EpollWaitTimeout() {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    // If the directory could not be opened, the scan is skipped and tried again after the sleep.
    while (dirent* entry = tasks ? ::readdir(tasks.get()) : nullptr) {
      std::vector<unsigned long long> call = BlockedCall(entry->d_name);
      // call[0] is the call number, so call[4] is the fourth argument. The cast keeps the low 32
      // bits: 0xffffffff becomes -1.
      if (call.size() > 4 && IsEpollWait(call[0])) return static_cast<int>(call[4]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

TEST_F(TcpLoopTest, AcceptPausesWhileDescriptorsRunOutThenRecovers) {
  const std::string kAcceptError =
      R"(level=ERROR msg="TCP accept error" error="accept tcp4 0.0.0.0:20388: accept4: too many open files")";
  StartLoop();
  // A first query shows the loop running, its descriptors made.
  os::OwnFd first = testsupport::ConnectTCP(kLoopback, kPort);
  ExpectAnswered(first.get());
  std::vector<os::OwnFd> clients;
  // Made before the limit drops, since socket would fail afterwards; connecting them needs no new
  // descriptor.
  for (int i = 0; i < 3; ++i) clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit original{};
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &original)));
  rlimit none = original;
  // A limit of 0 stops new descriptors while the open ones keep working, so the loop runs on and
  // only accept4 fails.
  none.rlim_cur = 0;
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &none)));
  for (os::OwnFd& client : clients) ASSERT_TRUE(testsupport::Connect(client.get(), kLoopback, kPort));
  bool failed = WaitForRecords(kAcceptError, 1);
  // Spinning would write thousands of records meanwhile; pausing, a handful.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t errors = CountOf(Records(), kAcceptError);
  // The limit is restored before the results are asserted, so that a failure here does not leave
  // the process unable to open files.
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &original)));
  ASSERT_TRUE(failed);
  // Pauses of 5, 10, 20, 40, 80 and 160 ms add up to 315 ms, so doubling from 5 ms gives about
  // seven errors in this time; 30 leaves room for slow machines.
  EXPECT_LE(errors, 30u);

  // The first query and the three clients left in the backlog make four. No new connection
  // arrives, so the loop has to retry by itself.
  ASSERT_TRUE(WaitForRecords(R"(level=INFO msg="TCP connection received")", 4));
  for (os::OwnFd& client : clients) ExpectAnswered(client.get());
  EXPECT_EQ(EpollWaitTimeout(), -1) << "an idle loop must wait without a timeout";
}

TEST(AcceptDelayTest, DoublesFromFiveMillisecondsToOneSecondUntilReset) {
  AcceptDelay delay;
  std::vector<int64_t> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(delay.Next().count());
  EXPECT_EQ(taken, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  delay.Reset();
  EXPECT_EQ(delay.Next().count(), 5);
}

}  // namespace
}  // namespace server
