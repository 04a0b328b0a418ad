/*
 * Switches network namespaces with unshare and setns, which act on the calling thread alone. Both
 * classes first open the thread's current namespace, since that descriptor is the way back. Sh
 * starts a child that inherits the thread's namespace, so its commands act wherever the thread is
 * at that moment.
 */
#include "internal/testsupport/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/base/error.h"

namespace testsupport {

ScopedNetns::ScopedNetns() : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (!original_.valid()) {
    error_ = base::PosixError("open /proc/thread-self/ns/net", errno).text();
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    error_ = base::PosixError("unshare(CLONE_NEWNET)", errno).text();
    // Nothing was entered, so the destructor must not switch back.
    original_.reset();
    return;
  }
  ShResult up = Sh("ip link set lo up");
  if (up.status != 0) error_ = "ip link set lo up: " + up.output;
}

ScopedNetns::~ScopedNetns() {
  if (original_.valid()) (void)::setns(original_.get(), CLONE_NEWNET);
}

namespace {

os::OwnFd OpenOwnNetns() { return os::OwnFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)); }

}  // namespace

HeldNetns::HeldNetns() {
  os::OwnFd home = OpenOwnNetns();
  if (!home.valid() || ::unshare(CLONE_NEWNET) != 0) {
    error_ = base::PosixError("unshare(CLONE_NEWNET)", errno).text();
    return;
  }
  fd_ = OpenOwnNetns();
  if (::setns(home.get(), CLONE_NEWNET) != 0) ::abort();  // the thread must not stay there
  if (!fd_.valid()) {
    error_ = "cannot hold the new namespace";
    return;
  }
  // Names this process by number, because in a child /proc/self would mean the child.
  path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
  ShResult up = Sh("nsenter --net=" + path_ + " ip link set lo up");
  if (up.status != 0) error_ = "ip link set lo up: " + up.output;
}

bool HeldNetns::Enter(const std::function<void()>& body) const {
  os::OwnFd home = OpenOwnNetns();
  if (!home.valid() || ::setns(fd_.get(), CLONE_NEWNET) != 0) return false;
  body();
  if (::setns(home.get(), CLONE_NEWNET) != 0) ::abort();
  return true;
}

ShResult Sh(const std::string& command) {
  ShResult result;
  // The exec redirects the whole shell, so stderr of every command in the line is captured, not
  // just the last one's.
  std::string line = "exec 2>&1; " + command;
  FILE* pipe = ::popen(line.c_str(), "re");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  // A shell killed by a signal keeps the default -1.
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string ServiceBinaryPath() { return ZARNU_SERVICE_BINARY; }

}  // namespace testsupport
