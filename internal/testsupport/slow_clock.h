// Test support: real time at a quarter of its pace, as two plain functions
// for the clock seams of the code under test (e.g. the lock check's
// {now, sleep} pair): SlowNow reads it, SlowSleep waits for a span of it.
//
// Under it a bound of 750 ms takes three real seconds, so probes that run
// child programs or ask a real bus answer within the bound however loaded
// the machine is, and the outcome does not hang on load. Stateless; safe
// from any thread.
#ifndef ZARNU_TESTSUPPORT_SLOW_CLOCK_H_
#define ZARNU_TESTSUPPORT_SLOW_CLOCK_H_

#include <chrono>

namespace testsupport {

std::chrono::steady_clock::time_point SlowNow();
void SlowSleep(std::chrono::milliseconds pause);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_SLOW_CLOCK_H_
