// The command runner: starts a system program without a shell and reports
// how it ended.
//
// The program is found through the service's own PATH before anything starts
// (see LookPath in spawn.h). A child gets the null device as standard input
// and exactly descriptors 0, 1 and 2. Failures are "exit status N",
// "signal: NAME" (with " (core dumped)"), the not-found text, or
// "fork/exec FILE: reason"; nothing is logged here. What a failure carries
// of the child's output is cut to its first kilobyte, trimmed.
//
// One request form, RunCommand; run and runWithEnv are its two common uses by
// name. Every call blocks its thread until the child has ended and its
// output channels are closed, with no time limit but a request's deadline.
// Calls from different threads are independent.
#ifndef ZARNU_COMMANDS_RUNNER_RUNNER_H_
#define ZARNU_COMMANDS_RUNNER_RUNNER_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

// What becomes of the child's standard output and error.
enum class Output {
  // Standard output is the result; standard error is read apart and dropped,
  // never part of a failure.
  kReturned,
  // Standard output is the result; a failure carries the trimmed standard
  // error ("FAILURE: STDERR"), when there is more than white space: what
  // explains a refused bus call.
  kExplaining,
  // Both share one pipe into one capture, in the order written, which only
  // explains a failure ("FAILURE: TRIMMED-CAPTURE", the failure kept as its
  // cause; any capture but an empty one counts); the result is empty. Also
  // waits for any process the child left holding the pipe.
  kCombined,
  // Both go to the null device; the result is empty.
  kDiscarded,
};

struct RunRequest {
  std::string name;
  std::vector<std::string> args = {};
  // Exactly this environment (KEY=value; a later duplicate key wins, nothing
  // is added); null passes the service's own.
  const std::vector<std::string>* env = nullptr;
  // The identity the child takes before exec (the service must be root);
  // null keeps the service's.
  const UserIdentity* as = nullptr;
  Output output = Output::kReturned;
  // A short query whose answer must come by then: a child still running at
  // the deadline is killed ("timed out"), and none starts once it has
  // passed. Its answers are kilobytes, so a child that writes more than a
  // mebibyte on either stream is killed too ("output too large"). Needs the
  // output read: not with kDiscarded.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

// Ok with the output the request's policy returns, else how it failed.
using RunResult = base::Result<std::string>;
RunResult RunCommand(const RunRequest& request);

// RunCommand with the service's environment and Output::kCombined.
base::Error run(const std::string& name, const std::vector<std::string>& args);

// RunCommand with exactly env, Output::kDiscarded and, with `as`, as that user.
base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const UserIdentity* as = nullptr);

}  // namespace commands

#endif  // ZARNU_COMMANDS_RUNNER_RUNNER_H_
