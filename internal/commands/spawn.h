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
// childProcess owns one started child: move-only, it reaps the child at the
// latest on destruction (waiting, without killing it). Not thread-safe; each
// thread spawns and waits for its own children.
#ifndef ZARNU_COMMANDS_SPAWN_H_
#define ZARNU_COMMANDS_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace commands {

// The user a child runs as; only root can switch.
struct userIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, replacing the service's
};

struct spawnRequest {
  std::string name;  // looked up as lookPath does; also the child's argv[0]
  std::vector<std::string> args;
  // The child's whole environment; null passes the service's own.
  const std::vector<std::string>* env = nullptr;
  // Descriptors to become the child's standard output and error; -1 sends
  // the stream to the null device. Standard input is always the null device.
  int stdoutFd = -1;
  int stderrFd = -1;
  // Null keeps the service's identity.
  const userIdentity* identity = nullptr;
};

class childProcess {
 public:
  childProcess() = default;
  explicit childProcess(pid_t pid) : pid_(pid) {}
  childProcess(childProcess&& other) noexcept;
  childProcess& operator=(childProcess&& other) noexcept;
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess();

  // Waits for the end: ok for exit status 0, else describeWaitStatus's text.
  base::Error wait();

  // Sends SIGKILL to a child not yet waited for; wait() still reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
};

// The file to run for name. A name with "/" is used as it is. Otherwise the
// service's own PATH is searched, first hit wins; empty and relative entries
// are never searched, so nothing is found relative to the working directory.
// Not found: exec: "name": executable file not found in $PATH
base::Result<std::string> lookPath(const std::string& name);

// Starts the program; "fork/exec FILE: reason" when it can't be run.
base::Result<childProcess> spawn(const spawnRequest& request);

// How a child ended, from its raw wait status: "exit status 3",
// "signal: killed", "signal: segmentation fault (core dumped)".
std::string describeWaitStatus(int status);

}  // namespace commands

#endif  // ZARNU_COMMANDS_SPAWN_H_
