// Reliability test support: what /proc says about a running service, and
// the query every test sends to the service of a testsupport::TestMachine.
//
// Readings are snapshots of another process; they fail soft (0 or empty)
// when the process is gone, and own nothing. Test code only; plain
// functions, any thread.
#ifndef ZARNU_RELIABILITY_PROBE_H_
#define ZARNU_RELIABILITY_PROBE_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace reliability {

// True in builds whose service runs under ASan or TSan, whose memory figures
// (shadow memory, quarantine) say nothing about the service's own.
bool Sanitized();

// User plus system CPU time of all the process's threads, in clock ticks.
long CpuTicks(pid_t pid);
long TicksPerSecond();

size_t OpenFdCount(pid_t pid);

// VmRSS of the process.
long ResidentKiB(pid_t pid);

// The state letters (R, S, Z, ...) of the process's children.
std::vector<char> ChildStates(pid_t pid);

// True while the process exists and has not ended (an unreaped end counts as
// ended).
bool Running(pid_t pid);

// Raises this process's soft descriptor limit to its hard limit, for tests
// that hold thousands of connections.
void RaiseOwnFdLimit();

// What the service of a TestMachine answers to {"Request":0}, byte for byte.
std::string ExpectedAnswer();

// Sends {"Request":0} from a fresh connection to the TestMachine's address
// and returns all it receives ("" when it could not connect or timed out).
std::string Query(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Occurrences of needle in text, e.g. of a message in a log.
size_t CountOf(const std::string& text, const std::string& needle);

// Waits until check() holds, up to the guard; returns its last result.
bool WaitUntil(const std::function<bool()>& check,
               std::chrono::milliseconds guard = std::chrono::seconds(30));

}  // namespace reliability

#endif  // ZARNU_RELIABILITY_PROBE_H_
