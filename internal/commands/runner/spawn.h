// Starting one child program with fork and exec, and waiting for it.
//
// Everything the child needs (resolved path, argv, envp, identity) is built
// before fork; between fork and exec the child makes only async-signal-safe
// calls: default dispositions for every signal, an empty signal mask, the
// open-file limit the service started with, descriptors 0, 1 and 2, an
// optional identity change, then execve. Every other descriptor of the
// service is close-on-exec (those it inherited without are marked so in the
// child), so the child gets exactly 0, 1 and 2. An exec failure comes back
// to the parent through a close-on-exec pipe.
//
// ChildProcess owns one started child: move-only, it reaps the child at the
// latest on destruction (waiting, without killing it). Not thread-safe; each
// thread spawns and waits for its own children.
#ifndef ZARNU_COMMANDS_RUNNER_SPAWN_H_
#define ZARNU_COMMANDS_RUNNER_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace commands {

// The user a child runs as; only root can switch.
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, replacing the service's
};

struct SpawnRequest {
  std::string name;  // looked up as LookPath does; also the child's argv[0]
  std::vector<std::string> args;
  // The child's whole environment; null passes the service's own, as
  // InheritedEnvironment gives it.
  const std::vector<std::string>* env = nullptr;
  // Descriptors to become the child's standard output and error; -1 sends
  // the stream to the null device. Standard input is always the null device.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Null keeps the service's identity.
  const UserIdentity* identity = nullptr;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits for the end: ok for exit status 0, else DescribeWaitStatus's text.
  base::Error Wait();

  // Sends SIGKILL to a child not yet waited for; Wait() still reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// The service's environment as its children inherit it: all of it but
// NOTIFY_SOCKET, which is for the service's own readiness alone (sd_notify's
// convention); a child's notification would reach the service manager as if
// from the service.
std::vector<std::string> InheritedEnvironment();

// The file to run for name. A name with "/" is used as it is. Otherwise the
// service's own PATH is searched, first hit wins; empty and relative entries
// are never searched, so nothing is found relative to the working directory.
// Not found: exec: "name": executable file not found in $PATH
base::Result<std::string> LookPath(const std::string& name);

// Starts the program; "fork/exec FILE: reason" when it can't be run.
base::Result<ChildProcess> Spawn(const SpawnRequest& request);

// How a child ended, from its raw wait status: "exit status 3",
// "signal: killed", "signal: segmentation fault (core dumped)".
std::string DescribeWaitStatus(int status);

}  // namespace commands

#endif  // ZARNU_COMMANDS_RUNNER_SPAWN_H_
