#include "internal/commands/runner/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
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

// A probe's replies are kilobytes (a bus reply, a session's properties); the
// largest, every match rule on the system bus, stays well below this. A
// probe whose child writes more on either stream is killed, as at its
// deadline, and fails with "output too large".
constexpr size_t kProbeOutputLimit = 1024 * 1024;
// How much of a child's output a failure carries: enough for any
// explanation, while the record that logs the failure stays one line's size.
constexpr size_t kDetailLimit = 1024;
// What is kept of a capture that only explains a failure, so that white
// space before the explanation does not hide it.
constexpr size_t kExplanationKept = 64 * 1024;

// One output channel of a child: its read end (negative: none) and where
// what is read goes. The sink keeps its first `keep` bytes and drops the
// rest; a null sink drops everything.
struct Channel {
  int fd = -1;
  std::string* sink = nullptr;
  size_t keep = SIZE_MAX;
};

// Bounds of one Drain: past `deadline` it gives up with "timed out", and a
// channel that delivers more than `limit` bytes ends it with "output too
// large".
struct DrainBounds {
  TimePoint deadline = TimePoint::max();
  size_t limit = SIZE_MAX;
};

// Reads both channels until each reaches end of file. The deadline is looked
// at on every pass, since a child that writes without end keeps poll from
// ever timing out.
base::Error Drain(Channel a, Channel b, DrainBounds bounds = {}) {
  Channel* channels[2] = {&a, &b};
  pollfd fds[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
  size_t taken[2] = {0, 0};
  const bool timed = bounds.deadline != TimePoint::max();
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (timed && std::chrono::steady_clock::now() >= bounds.deadline) {
      return base::Error::New("timed out");
    }
    int wait = timed ? os::MillisecondsUntil(bounds.deadline) : -1;
    int ready = os::RetryOnEintr([&] { return ::poll(fds, 2, wait); });
    if (ready < 0) return base::PosixError("poll", errno);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = os::RetryOnEintr([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (n < 0) return base::PosixError("read", errno);
      if (n == 0) fds[i].fd = -1;  // poll skips negative descriptors
      taken[i] += static_cast<size_t>(n);
      if (taken[i] > bounds.limit) return base::Error::New("output too large");
      std::string* sink = channels[i]->sink;
      if (sink == nullptr || sink->size() >= channels[i]->keep) continue;
      sink->append(buffer, std::min(static_cast<size_t>(n), channels[i]->keep - sink->size()));
    }
  }
  return base::Error();
}

// The failure with what the child wrote to explain it, trimmed and cut to
// kDetailLimit (never inside a UTF-8 sequence).
base::Error WithDetail(const base::Error& failure, std::string_view output) {
  std::string_view detail = text::TrimSpace(output);
  if (detail.size() > kDetailLimit) {
    size_t cut = kDetailLimit;
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail = text::TrimSpace(detail.substr(0, cut));
  }
  return base::Error::WrapWithDetail(failure, detail);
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
// at the deadline, or writing past the limit, is killed.
base::Result<std::string> CaptureOutput(SpawnRequest request, bool explain = false,
                                        DrainBounds bounds = {}) {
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
  base::Error read_error = Drain({out.read.get(), &output},
                                 {err.read.get(), explain ? &errors : nullptr, kExplanationKept},
                                 bounds);
  // Left running, it could wait forever on a pipe nobody reads.
  if (!read_error.ok()) child.value().Kill();
  base::Error failure = child.value().Wait();
  if (!read_error.ok()) return read_error;
  if (failure.ok()) return output;
  return text::TrimSpace(errors).empty() ? failure : WithDetail(failure, errors);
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

  // Read to its end, as described, but only the start is kept: it is only
  // ever the explanation of a failure.
  std::string output;
  base::Error read_error = Drain({capture.read.get(), &output, kExplanationKept}, {});
  base::Error failure = child.value().Wait();
  if (failure.ok()) return read_error;
  if (output.empty()) return failure;
  return WithDetail(failure, output);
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
  // A probe started past the deadline could only be killed at once.
  if (std::chrono::steady_clock::now() >= probe.deadline) return base::Error::New("timed out");
  return CaptureOutput(request, true, {probe.deadline, kProbeOutputLimit});
}

}  // namespace commands
