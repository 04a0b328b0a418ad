#include "internal/server/resume.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "internal/os/fd.h"

namespace server {
namespace {

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t Nanoseconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return Nanoseconds(t);
}

}  // namespace

ClockReading ReadClocks() {
  ClockReading r;
  int64_t before = Nanoseconds(CLOCK_MONOTONIC);
  r.boot = Nanoseconds(CLOCK_BOOTTIME);
  r.real = Nanoseconds(CLOCK_REALTIME);
  int64_t after = Nanoseconds(CLOCK_MONOTONIC);
  r.slept_low = r.boot - after;
  r.slept_high = r.boot - before;
  return r;
}

base::Error StampReceived(int fd) {
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return base::PosixError("setsockopt SO_TIMESTAMPNS", errno);
  }
  return base::Error();
}

ssize_t ReceiveStamped(int fd, char* buffer, size_t size, sockaddr_in* from, int64_t* received_real) {
  iovec slice{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = sizeof *from;
  message.msg_iov = &slice;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = os::RetryOnEintr([&] { return ::recvmsg(fd, &message, 0); });
  if (n < 0) return n;
  *received_real = Nanoseconds(CLOCK_REALTIME);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp;
      memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      *received_real = Nanoseconds(stamp);
    }
  }
  return n;
}

bool ResumeRule::ReceivedBeforeResume(int64_t received_real, const ClockReading& now) {
  int64_t slept = now.slept_low - last_slept_high_;
  if (slept > 0) cut_boot_ = now.boot - slept;
  last_slept_high_ = now.slept_high;
  // The stamp in boot time: wall clock and boot time both run through a
  // sleep, so their difference holds unless someone sets the clock.
  int64_t received_boot = received_real - (now.real - now.boot);
  return received_boot < cut_boot_;
}

}  // namespace server
