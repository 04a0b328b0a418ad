// One D-Bus method call through `busctl`, the way every lock probe makes it.
//
// The lock check asks two buses: the system bus (logind's listeners) and a
// session user's bus (its screen savers). On the user's bus a probe never
// activates a service: a question must not start the screen saver it asks
// about. Each call is a child program run through the runner's RunCommand,
// killed at its deadline; it blocks the calling thread. No shared state.
#ifndef ZARNU_COMMANDS_LOCK_BUSCTL_H_
#define ZARNU_COMMANDS_LOCK_BUSCTL_H_

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

enum class Bus { kSystem, kUser };

struct BusCall {
  Bus bus = Bus::kSystem;
  std::string dest, path, iface, member;
  std::vector<std::string> args;  // the signature, then the values
  std::chrono::steady_clock::time_point deadline;
  // kUser: the environment that names the bus (null: the caller's own).
  // Either bus: the user the call is made as (null: the caller itself).
  const std::vector<std::string>* env = nullptr;
  const UserIdentity* as = nullptr;
};

// busctl's option for waiting until `deadline` (at least 1 ms) for a reply.
std::string BusctlTimeout(std::chrono::steady_clock::time_point deadline);

// The reply as busctl prints it (bus_reply.h reads it); a failure carries
// busctl's standard error.
base::Result<std::string> CallBusctl(const BusCall& call);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_BUSCTL_H_
