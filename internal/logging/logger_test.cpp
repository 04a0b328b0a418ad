#include "internal/logging/logger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/os/fd.h"

namespace logging {
namespace {

// Points TZ at one zone for a test's lifetime, then restores the old one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_;
  std::string old_;
};

std::string ReadAll(int fd) {
  std::string all;
  char chunk[65536];
  ssize_t n;
  while ((n = os::RetryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); })) > 0) {
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// Sends the default logger's records into a pipe until Finish().
class CapturedLog {
 public:
  CapturedLog() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
    InstallDefault(write_end_.get());
  }
  ~CapturedLog() { InstallDefault(STDOUT_FILENO); }

  int read_fd() const { return read_end_.get(); }

  // Stops capturing, which lets a reader of read_fd() see the end.
  void Stop() {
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

std::string Format(const timespec& when, Level level, std::string_view msg, Attrs attrs = {}) {
  std::string out;
  FormatRecord(out, when, level, msg, attrs);
  return out;
}

sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

constexpr timespec kSomeTime = {1765784552, 123456789};

struct TimeCase {
  const char* zone;
  timespec when;
  const char* time;
};

const TimeCase kTimeCases[] = {
    {"UTC", kSomeTime, "2025-12-15T07:42:32.123Z"},
    {"UTC", {0, 0}, "1970-01-01T00:00:00.000Z"},
    {"UTC", {1765784552, 999999999}, "2025-12-15T07:42:32.999Z"},
    {"Asia/Kolkata", {1765784552, 5000000}, "2025-12-15T13:12:32.005+05:30"},
    {"America/St_Johns", {1765784552, 0}, "2025-12-15T04:12:32.000-03:30"},
    {"America/St_Johns", {1752000000, 42000000}, "2025-07-08T16:10:00.042-02:30"},
    // Local mean time, -03:30:52: the seconds of the offset are dropped.
    {"America/St_Johns", {-2713910400, 0}, "1883-12-31T20:29:08.000-03:30"},
};

TEST(FormatRecordTest, TimeInLocalZoneWithMillisecondsAndNoTrailingBlank) {
  for (const TimeCase& c : kTimeCases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Format(c.when, Level::kInfo, "Zarnu Companion starting"),
              std::string("time=") + c.time + " level=INFO msg=\"Zarnu Companion starting\"\n")
        << c.zone;
  }
}

TEST(FormatRecordTest, LevelNames) {
  const struct {
    Level level;
    const char* name;
  } cases[] = {
      {Level::kDebug, "DEBUG"},           {Level::kInfo, "INFO"},
      {Level::kWarn, "WARN"},             {Level::kError, "ERROR"},
      {static_cast<Level>(2), "INFO+2"},  {static_cast<Level>(-6), "DEBUG-2"},
      {static_cast<Level>(12), "ERROR+4"},
  };
  ScopedTimeZone zone("UTC");
  for (const auto& c : cases) {
    EXPECT_EQ(Format(kSomeTime, c.level, "m"),
              std::string("time=2025-12-15T07:42:32.123Z level=") + c.name + " msg=m\n");
  }
}

TEST(FormatRecordTest, AttributesInCallOrderWithQuotedKeys) {
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(Format(kSomeTime, Level::kError, "TCP server listening",
                   {{"port", 20388}, {"from", Address("192.168.1.40", 51234)}, {"a key", "x"},
                    {"", "y"}, {"port", 1}}),
            "time=2025-12-15T07:42:32.123Z level=ERROR msg=\"TCP server listening\" port=20388 "
            "from=192.168.1.40:51234 \"a key\"=x \"\"=y port=1\n");
}

const base::Error kBindError = base::Error::New("bind: address already in use");
const base::Error kNoError;
const std::string kOwnedText = "owned";
const std::map<std::string, std::string> kEnv = {
    {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}};
const std::map<std::string, std::string> kOneEntry = {{"a", "1"}};
const std::map<std::string, std::string> kEmptyMap;
const sockaddr_in kLoopback = Address("127.0.0.1", 41234);

struct ValueCase {
  Value value;
  const char* written;
};

const ValueCase kValueCases[] = {
    {"ready", "ready"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {kOwnedText, "owned"},
    {std::string_view("view"), "view"},
    {20388, "20388"},
    {-5, "-5"},
    {-9223372036854775807LL - 1, "-9223372036854775808"},
    {4294967295U, "4294967295"},
    {kBindError, "\"bind: address already in use\""},
    {kNoError, "\"\""},
    {kLoopback, "127.0.0.1:41234"},
    {kEnv, "\"map[DBUS_SESSION_BUS_ADDRESS:unix:path=/b XDG_RUNTIME_DIR:/run/user/1000]\""},
    {kOneEntry, "map[a:1]"},
    {kEmptyMap, "map[]"},
};

TEST(FormatRecordTest, EachValueKind) {
  ScopedTimeZone zone("UTC");
  for (const ValueCase& c : kValueCases) {
    EXPECT_EQ(Format(kSomeTime, Level::kInfo, "m", {{"v", c.value}}),
              std::string("time=2025-12-15T07:42:32.123Z level=INFO msg=m v=") + c.written + "\n");
  }
}

TEST(LogTest, WritesOneLineWithTheCurrentTime) {
  CapturedLog log;
  Info("TCP connection received", {{"from", kLoopback}});
  EXPECT_THAT(log.Finish(),
              testing::MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                    "\\.[0-9]{3}(Z|[-+][0-9]{2}:[0-9]{2}) level=INFO "
                                    "msg=\"TCP connection received\" from=127\\.0\\.0\\.1:41234\n"));
}

TEST(LogTest, DebugIsNeverWrittenAtTheServiceLevel) {
  CapturedLog log;
  Debug("hidden", {{"session", kEnv}});
  Info("i");
  Debug("hidden");
  Warn("w");
  Error("e");
  const std::string out = log.Finish();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("hidden")));
  EXPECT_THAT(out, testing::MatchesRegex("[^\n]* level=INFO msg=i\n[^\n]* level=WARN msg=w\n"
                                         "[^\n]* level=ERROR msg=e\n"));
}

TEST(LogTest, MinimumLevelCanBeLoweredForTests) {
  CapturedLog log;
  SetMinimumLevelForTesting(Level::kDebug);
  Debug("shown");
  SetMinimumLevelForTesting(Level::kError);
  Warn("hidden");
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
  const std::string head(line.substr(start, 80));
  ASSERT_EQ(sscanf(head.c_str(), " level=INFO msg=concurrent thread=%d seq=%d pad=%c", &thread,
                   &seq, &tail), 3);
  ASSERT_TRUE(thread >= 0 && thread < static_cast<int>(next_seq.size()));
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

void LogIntoPipeWithoutReader() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) _exit(90);
  close(fds[0]);
  InstallDefault(fds[1]);
  Info("to nobody");
}

TEST(LoggerDeathTest, WriteToPipeWithoutReaderEndsProcessBySigpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        LogIntoPipeWithoutReader();
        _exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
}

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
