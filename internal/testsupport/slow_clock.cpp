#include "internal/testsupport/slow_clock.h"

#include <thread>

namespace testsupport {

// Counted from the steady clock's own epoch: only the spans between two
// readings matter, and those shrink fourfold from any start.
std::chrono::steady_clock::time_point SlowNow() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::now().time_since_epoch() / 4);
}

void SlowSleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause * 4); }

}  // namespace testsupport
