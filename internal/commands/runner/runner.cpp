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

// The answers to a request with a deadline are kilobytes (a bus reply, a
// session's properties); the largest, every match rule on the system bus,
// stays well below this. A child that writes more on either stream is
// killed, as at the deadline, and fails with "output too large".
constexpr size_t kQueryOutputLimit = 1024 * 1024;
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

// Whether a failure's capture explains it. The shared capture counts unless
// empty, white space and all; a separate error stream only past its white
// space.
bool Explains(Output output, const std::string& capture) {
  return output == Output::kCombined ? !capture.empty() : !text::TrimSpace(capture).empty();
}

// Starts the child with its output into pipes and reads them to their end.
// A child still running when reading stops early (deadline, limit) is
// killed, since left running it could wait forever on a pipe nobody reads.
RunResult Capture(SpawnRequest request, Output output, DrainBounds bounds) {
  const bool combined = output == Output::kCombined;
  base::Result<PipeEnds> out_pipe = MakePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  PipeEnds& out = out_pipe.value();
  PipeEnds err;
  if (!combined) {
    base::Result<PipeEnds> err_pipe = MakePipe();
    if (!err_pipe.ok()) return err_pipe.error();
    err = std::move(err_pipe.value());
  }
  request.stdout_fd = out.write.get();
  request.stderr_fd = combined ? out.write.get() : err.write.get();
  base::Result<ChildProcess> child = Spawn(request);
  if (!child.ok()) return child.error();
  out.write.reset();
  err.write.reset();

  // Read to its end, but only the start of an explanation is kept.
  std::string result;
  std::string explanation;
  Channel first{out.read.get(), combined ? &explanation : &result,
                combined ? kExplanationKept : SIZE_MAX};
  Channel second{err.read.get(), output == Output::kExplaining ? &explanation : nullptr,
                 kExplanationKept};
  base::Error read_error = Drain(first, second, bounds);
  if (!read_error.ok()) child.value().Kill();
  base::Error failure = child.value().Wait();
  if (!read_error.ok()) return read_error;
  if (failure.ok()) return result;
  return Explains(output, explanation) ? WithDetail(failure, explanation) : failure;
}

}  // namespace

RunResult RunCommand(const RunRequest& request) {
  SpawnRequest spawn{request.name, request.args};
  std::vector<std::string> child_env;
  if (request.env != nullptr) {
    child_env = DedupEnv(*request.env);
    spawn.env = &child_env;
  }
  spawn.identity = request.as;
  DrainBounds bounds;
  if (request.deadline) {
    if (request.output == Output::kDiscarded) {
      return base::Error::New("a deadline needs the output read");
    }
    // Started past the deadline, it could only be killed at once.
    if (std::chrono::steady_clock::now() >= *request.deadline) {
      return base::Error::New("timed out");
    }
    bounds = {*request.deadline, kQueryOutputLimit};
  }
  if (request.output != Output::kDiscarded) return Capture(spawn, request.output, bounds);
  base::Result<ChildProcess> child = Spawn(spawn);
  if (!child.ok()) return child.error();
  base::Error failure = child.value().Wait();
  if (!failure.ok()) return failure;
  return std::string();
}

base::Error run(const std::string& name, const std::vector<std::string>& args) {
  RunResult result = RunCommand({.name = name, .args = args, .output = Output::kCombined});
  return result.ok() ? base::Error() : result.error();
}

base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const UserIdentity* as) {
  RunResult result =
      RunCommand({.name = name, .args = args, .env = &env, .as = as, .output = Output::kDiscarded});
  return result.ok() ? base::Error() : result.error();
}

}  // namespace commands
