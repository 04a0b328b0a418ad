#include "internal/commands/runner/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "internal/os/deadline.h"
#include "internal/os/fd.h"
#include "internal/text/fields.h"

namespace commands {

namespace {

struct PipeEnds {
  os::OwnFd read;
  os::OwnFd write;
};

base::Result<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PosixError("pipe2", errno);
  return PipeEnds{os::OwnFd(fds[0]), os::OwnFd(fds[1])};
}

using TimePoint = std::chrono::steady_clock::time_point;

// Reads both descriptors until each reaches end of file, appending to the
// matching sink; a null sink drops what is read. A negative fd is skipped.
// Gives up with "timed out" once `deadline` has passed.
base::Error Drain(int fd0, std::string* sink0, int fd1, std::string* sink1,
                  TimePoint deadline = TimePoint::max()) {
  pollfd fds[2] = {{fd0, POLLIN, 0}, {fd1, POLLIN, 0}};
  std::string* sinks[2] = {sink0, sink1};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait = deadline == TimePoint::max() ? -1 : os::MillisecondsUntil(deadline);
    int ready = os::RetryOnEintr([&] { return ::poll(fds, 2, wait); });
    if (ready < 0) return base::PosixError("poll", errno);
    if (ready == 0) return base::Error::New("timed out");
    for (int i = 0; i < 2; ++i) {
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
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto entry = env.rbegin(); entry != env.rend(); ++entry) {
    if (seen.insert(entry->substr(0, entry->find('='))).second) out.push_back(*entry);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Standard output of the request's child. Standard error is read apart:
// dropped, or with `explain` appended to a failure. A child still running
// at `deadline` is killed.
base::Result<std::string> CaptureOutput(SpawnRequest request, bool explain = false,
                                        TimePoint deadline = TimePoint::max()) {
  base::Result<PipeEnds> out_pipe = MakePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  base::Result<PipeEnds> err_pipe = MakePipe();
  if (!err_pipe.ok()) return err_pipe.error();
  PipeEnds& out = out_pipe.value();
  PipeEnds& err = err_pipe.value();
  request.stdout_fd = out.write.get();
  request.stderr_fd = err.write.get();
  base::Result<ChildProcess> child = Spawn(request);
  if (!child.ok()) return child.error();
  out.write.reset();
  err.write.reset();

  std::string output;
  std::string errors;
  base::Error read_error =
      Drain(out.read.get(), &output, err.read.get(), explain ? &errors : nullptr, deadline);
  // Left running, it could wait forever on a pipe nobody reads.
  if (!read_error.ok()) child.value().Kill();
  base::Error failure = child.value().Wait();
  if (!read_error.ok()) return read_error;
  if (failure.ok()) return output;
  std::string_view detail = text::TrimSpace(errors);
  return detail.empty() ? failure : base::Error::WrapWithDetail(failure, detail);
}

}  // namespace

base::Error run(const std::string& name, const std::vector<std::string>& args) {
  base::Result<PipeEnds> capture_pipe = MakePipe();
  if (!capture_pipe.ok()) return capture_pipe.error();
  PipeEnds& capture = capture_pipe.value();
  SpawnRequest request{name, args};
  request.stdout_fd = capture.write.get();
  request.stderr_fd = capture.write.get();
  base::Result<ChildProcess> child = Spawn(request);
  if (!child.ok()) return child.error();
  capture.write.reset();

  std::string output;
  base::Error read_error = Drain(capture.read.get(), &output, -1, nullptr);
  base::Error failure = child.value().Wait();
  if (failure.ok()) return read_error;
  if (output.empty()) return failure;
  return base::Error::WrapWithDetail(failure, text::TrimSpace(output));
}

base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const UserIdentity* as) {
  std::vector<std::string> child_env = DedupEnv(env);
  SpawnRequest request{name, args};
  request.env = &child_env;
  request.identity = as;
  base::Result<ChildProcess> child = Spawn(request);
  if (!child.ok()) return child.error();
  return child.value().Wait();
}

base::Result<std::string> RunOutput(const std::string& name, const std::vector<std::string>& args) {
  return CaptureOutput(SpawnRequest{name, args});
}

base::Result<std::string> RunOutputWithEnv(const std::vector<std::string>& env,
                                           const std::string& name,
                                           const std::vector<std::string>& args,
                                           const UserIdentity* as) {
  std::vector<std::string> child_env = DedupEnv(env);
  SpawnRequest request{name, args};
  request.env = &child_env;
  request.identity = as;
  return CaptureOutput(request);
}

base::Result<std::string> RunProbe(const ProbeRequest& probe) {
  SpawnRequest request{probe.name, probe.args};
  std::vector<std::string> child_env;
  if (probe.env != nullptr) {
    child_env = DedupEnv(*probe.env);
    request.env = &child_env;
  }
  request.identity = probe.as;
  return CaptureOutput(request, true, probe.deadline);
}

}  // namespace commands
