// MillisecondsUntil: how long poll(2) or epoll_wait(2) may wait for a
// steady-clock deadline. Rounded up, so that a wait never wakes just before
// the deadline only to wait again for nothing; 0 once it has passed.
//
// Pure apart from reading the clock; safe from any thread.
#ifndef ZARNU_OS_DEADLINE_H_
#define ZARNU_OS_DEADLINE_H_

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace os {

inline int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

}  // namespace os

#endif  // ZARNU_OS_DEADLINE_H_
