// Copies of a command across a sleep: whether a datagram reached the kernel
// before the system's last resume, so that a copy a controller sent before
// the machine went to sleep does not put it back to sleep (or off) once the
// user has woken it.
//
// The kernel stamps each datagram as it receives it (SO_TIMESTAMPNS, wall
// clock) and accounts the time it slept: CLOCK_BOOTTIME runs on through a
// sleep, CLOCK_MONOTONIC stops, so their difference grows by exactly the
// time slept. The receiver samples the clocks as it reads each datagram; no
// timer, no thread, nothing while it waits. When the difference grew since
// the last datagram, a sleep lay between the two readings, and it began no
// later than the moment `now - slept` (in boot time): every datagram received
// before that moment was received before the resume. A datagram received
// after the resume is mistaken for an older one only when it waited in the
// socket longer than the sleep lasted.
//
// ResumeRule is the pure half, a value over plain clock readings; one thread
// (the receiver's). ReadClocks, StampReceived and ReceiveStamped are the seam
// to the kernel; any thread, each socket read by one at a time.
#ifndef ZARNU_SERVER_RESUME_H_
#define ZARNU_SERVER_RESUME_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include "internal/base/error.h"

namespace server {

// One reading of the clocks, in nanoseconds. The sleep total is read as an
// interval: boot time minus monotonic time read once before and once after
// it, so that a reader preempted between the reads never sees a sleep.
struct ClockReading {
  int64_t boot = 0;         // CLOCK_BOOTTIME
  int64_t real = 0;         // CLOCK_REALTIME, the clock of the kernel's stamps
  int64_t slept_low = 0;    // the time slept since boot lies in [low, high]
  int64_t slept_high = 0;
};

ClockReading ReadClocks();

// Asks the kernel to stamp every datagram `fd` receives; once, as the socket
// is made.
base::Error StampReceived(int fd);

// recvfrom(2) that also gives the kernel's stamp (wall clock, nanoseconds),
// or the time now for a datagram that came without one: the bytes read, or
// -1 with errno set. EINTR is retried.
ssize_t ReceiveStamped(int fd, char* buffer, size_t size, sockaddr_in* from, int64_t* received_real);

class ResumeRule {
 public:
  explicit ResumeRule(const ClockReading& start) : last_slept_high_(start.slept_high) {}

  // Whether a datagram the kernel stamped `received_real` (wall clock), read
  // at `now`, was received before the last resume. Call it for each datagram
  // read, in order: it notes any sleep since the previous call.
  bool ReceivedBeforeResume(int64_t received_real, const ClockReading& now);

 private:
  int64_t last_slept_high_;
  // Boot time before which every datagram came before the last resume;
  // none while the service has not seen the system sleep.
  int64_t cut_boot_ = INT64_MIN;
};

}  // namespace server

#endif  // ZARNU_SERVER_RESUME_H_
