/*
 * Drives the process-wide logger through real descriptors and checks the bytes that arrive at the
 * other end. Most tests install a pipe or socket, log, then point the logger back at standard
 * output before their descriptors close, since the logger does not own them. Pipes serve where the
 * whole stream matters, a SOCK_SEQPACKET pair where the number of writes matters, and non-blocking
 * outputs where a slow or stopped reader matters. The default logger and its minimum level are
 * shared across the process, so a test puts back what it changed; the death tests do their damage
 * in a child process instead.
 */
#include "internal/logging/logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/os/fd.h"
#include "internal/testsupport/succeeded.h"

namespace logging {
namespace {

// Reads until end of file or an error. On a blocking pipe it returns only once the last write end
// is closed, so stop the capture first or read in another thread.
std::string ReadAll(int fd) {
  std::string all;
  char chunk[65536];
  ssize_t n;
  while ((n = os::RetryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); })) > 0) {
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// Sends the default logger's records into a pipe until Stop() or Finish().
class CapturedLog {
 public:
  // The pipe blocks when full: a test that logs more than it holds needs a reader running
  // meanwhile, or the log call never returns.
  CapturedLog() {
    int fds[2];
    EXPECT_TRUE(testsupport::Succeeded(pipe2(fds, O_CLOEXEC)));
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
    InstallDefault(write_end_.get());
  }
  // Runs before the members are destroyed, so the logger has let go of the pipe when write_end_
  // closes. After Stop() it merely repeats the redirection.
  ~CapturedLog() { InstallDefault(STDOUT_FILENO); }

  int read_fd() const { return read_end_.get(); }

  // Stops capturing, which lets a reader of read_fd() see the end.
  void Stop() {
    // Redirect first, close second: in the other order a record could go to a closed descriptor,
    // or to a new one that reuses its number.
    InstallDefault(STDOUT_FILENO);
    write_end_.reset();
  }

  // Stops capturing and returns what was logged, when nobody else reads.
  std::string Finish() {
    Stop();
    return ReadAll(read_end_.get());
  }

 private:
  os::OwnFd read_end_;
  os::OwnFd write_end_;
};

TEST(LogTest, WritesOneLineWithTheCurrentTime) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(41234);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CapturedLog log;
  Info("TCP connection received", {{"from", peer}});
  // The regex must match the whole output, so a second line would fail too. The zone is left open
  // because records show the process's local time.
  EXPECT_THAT(log.Finish(),
              testing::MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                    "\\.[0-9]{3}(Z|[-+][0-9]{2}:[0-9]{2}) level=INFO "
                                    "msg=\"TCP connection received\" from=127\\.0\\.0\\.1:41234\n"));
}

TEST(LogTest, DebugIsNeverWrittenAtTheServiceLevel) {
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", "/run/user/1000"}};
  CapturedLog log;
  Debug("hidden", {{"session", env}});
  Info("i");
  Debug("hidden");
  Warn("w");
  Error("e");
  const std::string out = log.Finish();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("hidden")));
  // No [^\n]* can cross a line end, so this admits exactly three lines in this order.
  EXPECT_THAT(out, testing::MatchesRegex("[^\n]* level=INFO msg=i\n[^\n]* level=WARN msg=w\n"
                                         "[^\n]* level=ERROR msg=e\n"));
}

TEST(LogTest, MinimumLevelCanBeLoweredForTests) {
  CapturedLog log;
  SetMinimumLevelForTesting(Level::kDebug);
  Debug("shown");
  SetMinimumLevelForTesting(Level::kError);
  Warn("hidden");
  // The level belongs to the process, not to CapturedLog; left at kError it would silence records
  // in later tests.
  SetMinimumLevelForTesting(Level::kInfo);
  EXPECT_THAT(log.Finish(), testing::MatchesRegex("[^\n]* level=DEBUG msg=shown\n"));
}

// Checks one record of the concurrency test: whole, and next in its thread.
void CheckConcurrentLine(std::string_view line, std::vector<int>& next_seq, size_t pad) {
  const size_t start = line.find(" level=INFO msg=concurrent thread=");
  ASSERT_NE(start, std::string_view::npos) << line.substr(0, 200);
  int thread = -1;
  int seq = -1;
  char tail = 0;
  // sscanf needs a terminated string, which a view is not. The longest head here, up to the first
  // pad character, is 49 characters, so 80 are enough without copying the whole pad.
  const std::string head(line.substr(start, 80));
  ASSERT_EQ(sscanf(head.c_str(), " level=INFO msg=concurrent thread=%d seq=%d pad=%c", &thread,
                   &seq, &tail), 3);
  ASSERT_TRUE(thread >= 0 && thread < static_cast<int>(next_seq.size()));
  // Threads may mix freely, but each one's records must come in order: after seq=4 of thread 3,
  // its next line must be seq=5. A lost or repeated record fails here as well.
  EXPECT_EQ(seq, next_seq[thread]++);
  EXPECT_EQ(line.substr(line.find(" pad=") + 5), std::string(pad, 'x'));
}

TEST(LogTest, RecordsOfManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kRecordsEach = 400;
  // Longer than PIPE_BUF, so the pipe alone would not keep records whole.
  const std::string pad(6000, 'x');
  CapturedLog log;
  std::string out;
  // Must run while the writers do: 3200 records of over 6000 bytes make some 19 MB, far more than
  // a pipe holds, so without a reader the writers would block for good.
  std::thread reader([&] { out = ReadAll(log.read_fd()); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRecordsEach; ++i) {
        Info("concurrent", {{"thread", t}, {"seq", i}, {"pad", pad}});
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Only after the writers are joined, so that no record is diverted, and before reader.join(),
  // since the reader ends only at end of file.
  log.Stop();
  reader.join();

  std::vector<int> next_seq(kThreads, 0);
  size_t lines = 0;
  std::string_view rest = out;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "last line unterminated";
    CheckConcurrentLine(rest.substr(0, end), next_seq, pad.size());
    rest.remove_prefix(end + 1);
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kRecordsEach));
  EXPECT_THAT(next_seq, testing::Each(kRecordsEach));
}

// The next message on a record-preserving socket: exactly what one write(2)
// wrote, or "" when nothing was written.
std::string NextWrite(int fd) {
  char buffer[4096];
  // MSG_DONTWAIT lets a test assert that nothing was written, where a blocking call would hang.
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(LogBatchTest, HoldsRecordsBackAndWritesThemTogetherInOrder) {
  int fds[2];
  // SOCK_SEQPACKET keeps message boundaries: two records arriving in one recv prove that they were
  // written by one write(2).
  ASSERT_TRUE(testsupport::Succeeded(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds)));
  os::OwnFd reader(fds[0]);
  os::OwnFd writer(fds[1]);
  InstallDefault(writer.get());
  {
    Batch batch;
    Info("first");
    {
      Batch inner;
      Debug("discarded");
      Info("second", {{"n", 2}});
    }
    EXPECT_EQ(NextWrite(reader.get()), "") << "the inner batch wrote";
    // Writes what is held but does not end the batch: "third" below is still held back until the
    // outer Batch is destroyed.
    FlushBatch();
    EXPECT_THAT(NextWrite(reader.get()),
                testing::MatchesRegex("time=[^ ]+ level=INFO msg=first\n"
                                      "time=[^ ]+ level=INFO msg=second n=2\n"));
    EXPECT_EQ(NextWrite(reader.get()), "");
    Error("third");
    EXPECT_EQ(NextWrite(reader.get()), "");
  }
  EXPECT_THAT(NextWrite(reader.get()), testing::MatchesRegex("[^\n]* level=ERROR msg=third\n"));
  Info("alone");
  EXPECT_THAT(NextWrite(reader.get()), testing::MatchesRegex("[^\n]* msg=alone\n"));
  FlushBatch();  // nothing held: writes nothing
  EXPECT_EQ(NextWrite(reader.get()), "");
  InstallDefault(STDOUT_FILENO);
}

void LogIntoPipeWithoutReader() {
  int fds[2];
  // Status 90 matches neither death test's expectation, so a failed setup cannot pass for the
  // result under test.
  if (pipe2(fds, O_CLOEXEC) != 0) _exit(90);
  close(fds[0]);
  InstallDefault(fds[1]);
  Info("to nobody");
}

// A non-blocking output, as a supervisor may hand one over, read slowly:
// every record arrives whole, on a line of its own.
TEST(LogTest, ANonBlockingOutputGetsWholeLines) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int fds[2];
    ASSERT_TRUE(testsupport::Succeeded(
        socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds)
               : pipe2(fds, O_NONBLOCK | O_CLOEXEC)));
    os::OwnFd read_end(fds[0]), write_end(fds[1]);
    InstallDefault(write_end.get());
    // A LAN peer's targetMac can make a record this long.
    const std::string mac(4000, 'm');
    std::string out;
    std::thread reader([&] {
      char chunk[512];
      for (;;) {
        pollfd p{read_end.get(), POLLIN, 0};
        ::poll(&p, 1, -1);
        // The read end is non-blocking too, so a read may fail with nothing there; n is then -1
        // and the loop polls again. Only 0, the closed write end, stops it.
        const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n > 0) out.append(chunk, static_cast<size_t>(n));
        // Taking at most 512 bytes per pause keeps the reader behind the logger, so the output
        // fills up and lines of over 4000 bytes have to be written in pieces.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
      Info("UDP message: MAC address mismatch", {{"seq", i}, {"targetMac", mac}});
    }
    InstallDefault(STDOUT_FILENO);
    write_end.reset();
    reader.join();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::vector<std::string> lines;
    // Collects terminated lines only; the check of out.back() above is what catches an
    // unterminated tail.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) {
      EXPECT_THAT(lines[i], testing::EndsWith(" seq=" + std::to_string(i) + " targetMac=" + mac));
    }
  }
}

// A reader that stops in the middle of a record longer than its pipe: that
// record stays cut, the records met while it takes nothing are dropped, and
// the first once it reads again stands on a line of its own.
TEST(LogTest, AStalledNonBlockingOutputNeverJoinsTwoRecords) {
  int fds[2];
  ASSERT_TRUE(testsupport::Succeeded(pipe2(fds, O_NONBLOCK | O_CLOEXEC)));
  os::OwnFd read_end(fds[0]), write_end(fds[1]);
  InstallDefault(write_end.get());
  // Nobody reads yet, so this call fills the pipe, waits for room and gives up with the line cut.
  Info("longer than the pipe", {{"pad", std::string(200000, 'x')}});
  Info("while stalled");
  std::string out;
  char chunk[65536];
  // Drains the pipe while its write end is still open: the read end is non-blocking, so the loop
  // ends with an error once the pipe is empty.
  for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  Info("after the stall");
  InstallDefault(STDOUT_FILENO);
  write_end.reset();
  out += ReadAll(read_end.get());

  // The cut record has no newline of its own, so the first one found is the one written ahead of
  // "after the stall".
  const size_t cut_end = out.find('\n');
  ASSERT_NE(cut_end, std::string::npos);
  EXPECT_NE(out.substr(0, cut_end).find("msg=\"longer than the pipe\" pad=xxx"), std::string::npos);
  EXPECT_EQ(out.find("while stalled"), std::string::npos);
  std::string rest = out.substr(cut_end + 1);
  EXPECT_EQ(rest.rfind("time=", 0), 0u) << rest;
  EXPECT_THAT(rest, testing::EndsWith(" level=INFO msg=\"after the stall\"\n"));
}

// Tries of a new output are a second apart, from the end of one to the
// start of the next, however long a try takes.
std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
    reopen_tries;
// The 300 ms tell the two ways of counting apart: tries spaced a second from start to start would
// leave only 700 ms between one's end and the next's start. Returning false leaves the output
// broken, so the logger has cause to try again.
bool SlowFailingReopen(int) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  reopen_tries.emplace_back(start, std::chrono::steady_clock::now());
  return false;
}

TEST(LogTest, ReopenTriesAreASecondApartFromTheEndOfTheLast) {
  int fds[2];
  ASSERT_TRUE(testsupport::Succeeded(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)));
  os::OwnFd ours(fds[0]);
  ::close(fds[1]);  // the reader is gone: EPIPE
  struct sigaction ignore{}, saved{};
  // With the default action the first write would kill the test process instead of failing with
  // EPIPE.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  reopen_tries.clear();
  InstallDefault(ours.get(), SlowFailingReopen);
  // Long enough for two tries: the first ends at about 0.3 s, so the second may start at about 1.3
  // s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2700);
  while (std::chrono::steady_clock::now() < until) {
    // A try is made only when a record meets the broken output, so records must keep coming.
    Info("UDP message received");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  InstallDefault(STDOUT_FILENO);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_GE(reopen_tries.size(), 2u);
  for (size_t i = 1; i < reopen_tries.size(); ++i) {
    EXPECT_GE(reopen_tries[i].first - reopen_tries[i - 1].second, std::chrono::seconds(1)) << i;
  }
}

TEST(LoggerDeathTest, WriteToPipeWithoutReaderEndsProcessBySigpipe) {
  // The threadsafe style runs the child from a fresh start of the test binary, so it does not
  // depend on threads or logger state left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        LogIntoPipeWithoutReader();
        _exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
}

// Exit status 7 is reached only if all three failing writes return, so one status covers EPIPE,
// ENOSPC and EBADF.
TEST(LoggerDeathTest, OtherWriteFailuresAreIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        LogIntoPipeWithoutReader();  // EPIPE
        InstallDefault(open("/dev/full", O_WRONLY | O_CLOEXEC));
        Error("to a full device");  // ENOSPC
        InstallDefault(-1);
        Error("to no descriptor");  // EBADF
        _exit(7);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace logging
