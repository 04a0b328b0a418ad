#include "internal/commands/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "internal/commands/text.h"
#include "internal/os/fd.h"

namespace commands {

namespace {

struct pipeEnds {
  os::OwnFd read;
  os::OwnFd write;
};

base::Error makePipe(pipeEnds& ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PosixError("pipe2", errno);
  ends.read.reset(fds[0]);
  ends.write.reset(fds[1]);
  return base::Error();
}

// Reads both descriptors until each reaches end of file, appending to the
// matching sink; a null sink drops what is read. A negative fd is skipped.
base::Error drain(int fd0, std::string* sink0, int fd1, std::string* sink1) {
  pollfd fds[2] = {{fd0, POLLIN, 0}, {fd1, POLLIN, 0}};
  std::string* sinks[2] = {sink0, sink1};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (os::RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) {
      return base::PosixError("poll", errno);
    }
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
std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto entry = env.rbegin(); entry != env.rend(); ++entry) {
    if (seen.insert(entry->substr(0, entry->find('='))).second) out.push_back(*entry);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Standard output of the request's child; standard error is read and dropped.
base::Result<std::string> captureOutput(spawnRequest request) {
  pipeEnds out;
  pipeEnds err;
  if (base::Error error = makePipe(out); !error.ok()) return error;
  if (base::Error error = makePipe(err); !error.ok()) return error;
  request.stdoutFd = out.write.get();
  request.stderrFd = err.write.get();
  base::Result<childProcess> child = spawn(request);
  if (!child.ok()) return child.error();
  out.write.reset();
  err.write.reset();

  std::string output;
  base::Error readError = drain(out.read.get(), &output, err.read.get(), nullptr);
  base::Error failure = child.value().wait();
  if (!failure.ok()) return failure;
  if (!readError.ok()) return readError;
  return output;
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
  if (failure.ok()) return readError;
  if (output.empty()) return failure;
  return base::Error::WrapWithDetail(failure, trimSpace(output));
}

base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const userIdentity* as) {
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

}  // namespace commands
