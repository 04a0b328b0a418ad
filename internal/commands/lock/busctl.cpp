/*
 * Turns a BusCall into a busctl command line and runs it, handing one deadline both to busctl as
 * its reply timeout and to the runner.
 */
#include "internal/commands/lock/busctl.h"

#include <algorithm>

#include "internal/commands/runner/runner.h"
#include "internal/os/deadline.h"

namespace commands {

// A deadline already past still yields "--timeout=1ms", so an expired call ends almost at once.
std::string BusctlTimeout(std::chrono::steady_clock::time_point deadline) {
  // busctl reads 0 as its own default of 25 s.
  return "--timeout=" + std::to_string(std::max(os::MillisecondsUntil(deadline), 1)) + "ms";
}

base::Result<std::string> CallBusctl(const BusCall& call) {
  std::vector<std::string> argv;
  if (call.bus == Bus::kSystem) {
    argv = {"--system", BusctlTimeout(call.deadline)};
  } else {
    argv = {"--user", BusctlTimeout(call.deadline), "--auto-start=no"};
  }
  // busctl takes these by position: destination, path, interface, member, then signature and
  // values; empty args make a call without parameters.
  argv.insert(argv.end(), {"call", call.dest, call.path, call.iface, call.member});
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  return RunCommand({.name = "busctl",
                     .args = argv,
                     .env = call.env,
                     .as = call.as,
                     .output = Output::kExplaining,
                     .deadline = call.deadline});
}

}  // namespace commands
