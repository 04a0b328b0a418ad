// Copies across a sleep: the rule as a table over plain clock readings, and
// its seam, the clocks and the kernel's stamps on a real UDP socket.
#include "internal/server/resume.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "internal/os/fd.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/socket.h"

namespace server {
namespace {

constexpr int64_t kSecond = 1000000000;
// Wall clock minus boot time, as on a machine that booted 900 s after the epoch.
constexpr int64_t kWallOffset = 900 * kSecond;

// The clocks at boot time `boot` (ms), the system having slept `slept` ms
// since it booted; a reader preempted between its reads widens the interval
// by `preempted` ms.
ClockReading At(int64_t boot, int64_t slept, int64_t preempted = 0) {
  ClockReading r;
  r.boot = boot * 1000000;
  r.real = r.boot + kWallOffset;
  r.slept_low = slept * 1000000;
  r.slept_high = (slept + preempted) * 1000000;
  return r;
}

// A datagram stamped at boot time `boot` (ms), read when the clocks say `now`.
struct Read {
  int64_t received;
  ClockReading now;
  bool before_resume;
};

TEST(ResumeRuleTest, SetsAsideWhatCameBeforeTheLastResume) {
  struct Case {
    const char* what;
    std::vector<Read> reads;  // from a start at 100 s, nothing slept
  } cases[] = {
      {"no sleep: a datagram that waited in the socket is carried out",
       {{101000, At(110000, 0), false}, {109000, At(110500, 0), false}}},
      {"copies queued before a 30 s sleep, read after it, are set aside",
       {{100100, At(132000, 30000), true}, {100200, At(132300, 30000), true}}},
      {"a datagram received after the resume is carried out",
       {{131500, At(132000, 30000), false}}},
      {"a copy read after a datagram received after the resume is still set aside",
       {{131500, At(132000, 30000), false}, {100200, At(132200, 30000), true}, {132100, At(132300, 30000), false}}},
      {"a copy that arrived while the sleep began is set aside",
       {{100999, At(131500, 30000), true}}},
      {"a second sleep moves the line",
       {{100100, At(132000, 30000), true}, {131900, At(150000, 40000), true}, {149000, At(150100, 40000), false}}},
      {"a reader preempted between its clock reads sees no sleep",
       {{101000, At(102000, 0, 5), false}, {101500, At(102100, 0), false}, {101600, At(102200, 0, 0), false}}},
      // The price of reading the clocks only as datagrams come: a datagram
      // that waited in the socket longer than the sleep lasted looks older.
      {"a datagram received after a 1 s sleep that waited 2 s is taken for an older one",
       {{110000, At(112000, 1000), true}}},
  };
  for (const Case& c : cases) {
    ResumeRule rule(At(100000, 0));
    for (size_t i = 0; i < c.reads.size(); ++i) {
      const Read& r = c.reads[i];
      EXPECT_EQ(rule.ReceivedBeforeResume(r.received * 1000000 + kWallOffset, r.now), r.before_resume)
          << c.what << ", datagram " << i;
    }
  }
}

TEST(ReadClocksTest, TheSleepTotalIsAnIntervalThatHoldsStill) {
  ClockReading first = ReadClocks();
  EXPECT_LE(first.slept_low, first.slept_high);
  EXPECT_GE(first.slept_high, 0);
  ClockReading second = ReadClocks();
  // No sleep between the two: the intervals overlap.
  EXPECT_LE(second.slept_low, first.slept_high);
  EXPECT_LE(first.slept_low, second.slept_high);
}

// A receiver on a port of its own on loopback, and its address.
os::OwnFd Receiver(sockaddr_in* address) {
  os::OwnFd fd = testsupport::BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.valid()) address->sin_port = htons(testsupport::LocalPort(fd.get()));
  return fd;
}

ssize_t SendTo(int fd, const char* text, const sockaddr_in& to) {
  return ::sendto(fd, text, strlen(text), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The kernel stamps a datagram as it arrives, not as it is read: a datagram
// left in the socket keeps the time it came, in the wall clock ReadClocks reads.
TEST(ReceiveStampedTest, TheKernelStampsEachDatagramAsItArrives) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  sockaddr_in address;
  os::OwnFd receiver = Receiver(&address);
  os::OwnFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(receiver.valid() && sender.valid());
  ASSERT_TRUE(StampReceived(receiver.get()).ok());
  // The kernel turns its stamping on a moment after the first socket asks
  // (deferred work); until then a datagram is stamped as it is read, which
  // only makes it look newer than it is.
  timespec pause{0, 20 * 1000000};
  ::nanosleep(&pause, nullptr);

  int64_t before = ReadClocks().real;
  for (const char* text : {"first", "second"}) {
    ASSERT_EQ(SendTo(sender.get(), text, address), static_cast<ssize_t>(strlen(text)));
  }
  int64_t sent = ReadClocks().real;
  // Both wait in the socket while time goes on.
  ::nanosleep(&pause, nullptr);
  for (const char* text : {"first", "second"}) {
    char buffer[64];
    sockaddr_in from{};
    int64_t stamp = 0;
    ssize_t n = ReceiveStamped(receiver.get(), buffer, sizeof buffer, &from, &stamp);
    ASSERT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), text);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_GE(stamp, before) << text;
    EXPECT_LE(stamp, sent) << text << ": stamped as read, not as it came";
  }
}

TEST(ReceiveStampedTest, ASocketWithoutStampsGivesTheTimeOfReading) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  sockaddr_in address;
  os::OwnFd receiver = Receiver(&address);
  ASSERT_TRUE(receiver.valid());
  ASSERT_EQ(SendTo(receiver.get(), "x", address), 1);
  int64_t sent = ReadClocks().real;
  char buffer[8];
  sockaddr_in from{};
  int64_t stamp = 0;
  ASSERT_EQ(ReceiveStamped(receiver.get(), buffer, sizeof buffer, &from, &stamp), 1);
  EXPECT_GE(stamp, sent);
}

}  // namespace
}  // namespace server
