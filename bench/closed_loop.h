// The closed loop of the load generator, loopback only.
//
// Keeps a fixed number of device queries in flight: each connects
// (non-blocking, through epoll), sends {"Request":0}, reads to end of file and
// checks the answer against the expected one (the first answer when none is
// given) before the next query starts in its slot. Silent connections are
// opened first and held, without a byte sent, until the loop is destroyed.
// Every socket closes with SO_LINGER 0, so no TIME_WAIT builds up; should
// local ports run out anyway, source addresses rotate through 127.0.0.0/8.
//
// Owns its epoll instance and every socket. One thread.
#ifndef ZARNU_BENCH_CLOSED_LOOP_H_
#define ZARNU_BENCH_CLOSED_LOOP_H_

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/os/fd.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Stats {
  long answered = 0;
  long errors = 0;      // refused, reset, or closed without an answer
  long mismatches = 0;  // answered, but not with the expected bytes
  std::vector<double> latencies_us;  // connect to end of file, per answer
};

class ClosedLoop {
 public:
  ClosedLoop(const sockaddr_in& target, int in_flight, std::string expect);

  // Opens `count` silent connections; false when one could not be made.
  bool OpenSilent(int count);

  // Runs queries until `limit` have started or the deadline passes, then
  // lets the ones in flight finish (for at most ten seconds).
  Stats Run(long limit, Clock::time_point deadline);

 private:
  struct Slot {
    size_t index = 0;
    os::OwnFd fd;
    Clock::time_point start;
    std::string reply;
  };

  os::OwnFd Connect();
  bool BindNextSource(int fd);
  bool Start(Slot& slot);
  bool Advance(Slot& slot, uint32_t events, Stats& stats);
  bool Finish(Slot& slot, Stats& stats);

  sockaddr_in target_;
  std::vector<Slot> slots_;
  std::string expect_;
  os::OwnFd epoll_;
  bool rotate_ = false;
  uint32_t next_source_ = 0;
  std::vector<os::OwnFd> silent_;
};

}  // namespace bench

#endif  // ZARNU_BENCH_CLOSED_LOOP_H_
