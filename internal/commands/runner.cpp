/*
 * Starts child programs and collects how they ended and what they wrote. The capturing calls
 * follow one order: make the pipes, spawn, close the parent's write ends, drain to end of file,
 * and then wait. Waiting before draining could hang, because a child blocked on a full pipe never
 * exits. run merges both streams into one pipe, captureOutput keeps them apart for the calls that
 * return output, and runWithEnv has nothing to drain.
 */
#include "internal/commands/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "internal/commands/text.h"
#include "internal/os/deadline.h"
#include "internal/os/fd.h"

namespace commands {

namespace {

struct pipeEnds {
  os::OwnFd read;
  os::OwnFd write;
};

base::Error makePipe(pipeEnds& ends) {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a child started by another thread at that moment
  // can't keep a write end and hold off end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PosixError("pipe2", errno);
  ends.read.reset(fds[0]);
  ends.write.reset(fds[1]);
  return base::Error();
}

using timePoint = std::chrono::steady_clock::time_point;

// Reads both descriptors until each reaches end of file, appending to the
// matching sink; a null sink drops what is read. A negative fd is skipped.
// Gives up with "timed out" once `deadline` has passed.
base::Error drain(int fd0, std::string* sink0, int fd1, std::string* sink1,
                  timePoint deadline = timePoint::max()) {
  pollfd fds[2] = {{fd0, POLLIN, 0}, {fd1, POLLIN, 0}};
  std::string* sinks[2] = {sink0, sink1};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // -1 makes poll wait without limit; otherwise the wait is worked out again each round against
    // the same deadline.
    int wait = deadline == timePoint::max() ? -1 : os::MillisecondsUntil(deadline);
    int ready = os::RetryOnEintr([&] { return ::poll(fds, 2, wait); });
    if (ready < 0) return base::PosixError("poll", errno);
    if (ready == 0) return base::Error::New("timed out");
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
      // that returns 0 is what ends this descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = os::RetryOnEintr([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (n < 0) return base::PosixError("read", errno);
      if (n == 0) fds[i].fd = -1;  // poll skips negative descriptors
      if (n > 0 && sinks[i] != nullptr) sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  return base::Error();
}

// The later of two entries with one key wins, in its own place.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Going backwards meets the last entry of a key first. {"A=1", "X=2", "A=3"} collects A=3 and
  // X=2, skips A=1, and is reversed to {"X=2", "A=3"}. An entry without '=' is its own key.
  for (auto entry = env.rbegin(); entry != env.rend(); ++entry) {
    if (seen.insert(entry->substr(0, entry->find('='))).second) out.push_back(*entry);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Standard output of the request's child. Standard error is read apart:
// dropped, or with `explain` appended to a failure. A child still running
// at `deadline` is killed.
base::Result<std::string> captureOutput(spawnRequest request, bool explain = false,
                                        timePoint deadline = timePoint::max()) {
  pipeEnds out;
  pipeEnds err;
  if (base::Error error = makePipe(out); !error.ok()) return error;
  if (base::Error error = makePipe(err); !error.ok()) return error;
  request.stdoutFd = out.write.get();
  request.stderrFd = err.write.get();
  base::Result<childProcess> child = spawn(request);
  if (!child.ok()) return child.error();
  // The child has its own copies; with these still open, drain would never see end of file.
  out.write.reset();
  err.write.reset();

  std::string output;
  std::string errors;
  base::Error readError =
      drain(out.read.get(), &output, err.read.get(), explain ? &errors : nullptr, deadline);
  // Left running, it could wait forever on a pipe nobody reads.
  if (!readError.ok()) child.value().kill();
  // Also runs after a read error, to reap the killed child. The read error is returned first, or
  // "signal: killed" would hide "timed out".
  base::Error failure = child.value().wait();
  if (!readError.ok()) return readError;
  if (failure.ok()) return output;
  std::string_view detail = trimSpace(errors);
  return detail.empty() ? failure : base::Error::WrapWithDetail(failure, detail);
}

}  // namespace

base::Error run(const std::string& name, const std::vector<std::string>& args) {
  pipeEnds capture;
  if (base::Error error = makePipe(capture); !error.ok()) return error;
  spawnRequest request{name, args};
  request.stdoutFd = capture.write.get();
  request.stderrFd = capture.write.get();
  base::Result<childProcess> child = spawn(request);
  if (!child.ok()) return child.error();
  capture.write.reset();

  std::string output;
  base::Error readError = drain(capture.read.get(), &output, -1, nullptr);
  base::Error failure = child.value().wait();
  // The child's failure takes precedence; a read error is reported when the child itself
  // succeeded.
  if (failure.ok()) return readError;
  // Tested before trimming, so a capture of blanks still gives "exit status 1: " with nothing
  // after it; captureOutput tests after trimming and adds no separator.
  if (output.empty()) return failure;
  return base::Error::WrapWithDetail(failure, trimSpace(output));
}

base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const userIdentity* as) {
  // The request holds just a pointer to this list, so it must live until spawn has returned.
  std::vector<std::string> childEnv = dedupEnv(env);
  spawnRequest request{name, args};
  request.env = &childEnv;
  request.identity = as;
  base::Result<childProcess> child = spawn(request);
  if (!child.ok()) return child.error();
  return child.value().wait();
}

base::Result<std::string> runOutput(const std::string& name, const std::vector<std::string>& args) {
  return captureOutput(spawnRequest{name, args});
}

base::Result<std::string> runOutputWithEnv(const std::vector<std::string>& env,
                                           const std::string& name,
                                           const std::vector<std::string>& args,
                                           const userIdentity* as) {
  std::vector<std::string> childEnv = dedupEnv(env);
  spawnRequest request{name, args};
  request.env = &childEnv;
  request.identity = as;
  return captureOutput(request);
}

base::Result<std::string> runProbe(const probeRequest& probe) {
  spawnRequest request{probe.name, probe.args};
  // Declared outside the if because request.env may point to it until captureOutput is done; a
  // null probe.env leaves request.env as it was.
  std::vector<std::string> childEnv;
  if (probe.env != nullptr) {
    childEnv = dedupEnv(*probe.env);
    request.env = &childEnv;
  }
  request.identity = probe.as;
  return captureOutput(request, true, probe.deadline);
}

}  // namespace commands
