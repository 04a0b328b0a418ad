// Test support: private network namespaces and shell commands.
//
// ScopedNetns moves the calling thread (and every thread or child process it
// starts afterwards) into a new, empty network namespace with loopback up,
// and moves it back on destruction. Namespaces are per thread: other threads
// of the test process keep theirs. Needs root (CAP_SYS_ADMIN).
//
// HeldNetns makes another new network namespace (loopback up) without
// moving the calling thread: only a descriptor of this process holds it, so
// it goes away with the test unless processes still run in it. Its path
// names it to `nsenter --net=PATH` and `ip link set DEV netns PATH`; Enter
// runs a function with the calling thread inside it, e.g. to open sockets
// there. Needs root. One thread uses an instance.
//
// Sh runs a /bin/sh command line in the calling thread's namespace and returns
// its exit status with its combined output.
//
// A ScopedNetns owns the descriptor of the namespace it moves back to, a
// HeldNetns the descriptor that holds its namespace. Test code only.
#ifndef ZARNU_TESTSUPPORT_NETNS_H_
#define ZARNU_TESTSUPPORT_NETNS_H_

#include <functional>
#include <string>

#include "internal/os/fd.h"

namespace testsupport {

class ScopedNetns {
 public:
  ScopedNetns();
  ~ScopedNetns();
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;

  // False when the namespace could not be made (then error() says why).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  os::OwnFd original_;
  std::string error_;
};

class HeldNetns {
 public:
  HeldNetns();
  HeldNetns(const HeldNetns&) = delete;
  HeldNetns& operator=(const HeldNetns&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "/proc/<pid>/fd/<fd>".
  const std::string& path() const { return path_; }
  // Runs `body` inside the namespace, then moves the thread back; false when
  // it could not enter.
  bool Enter(const std::function<void()>& body) const;

 private:
  os::OwnFd fd_;
  std::string path_;
  std::string error_;
};

struct ShResult {
  int status = -1;  // exit status, or -1 when the shell did not exit normally
  std::string output;
};

ShResult Sh(const std::string& command);

// Absolute path of the built service binary (set by the build).
std::string ServiceBinaryPath();

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_NETNS_H_
