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
// Every call blocks its thread until the child has ended and its output
// channels are closed, with no time limit but for RunProbe's. Calls from
// different threads are independent.
#ifndef ZARNU_COMMANDS_RUNNER_RUNNER_H_
#define ZARNU_COMMANDS_RUNNER_RUNNER_H_

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

// Runs with the service's environment; standard output and error share one
// pipe into one capture. A failure with a non-empty capture becomes
// "FAILURE: TRIMMED-CAPTURE", keeping the failure as its cause. Also waits
// for any process the child left holding the pipe.
base::Error run(const std::string& name, const std::vector<std::string>& args);

// Runs with exactly env (KEY=value; a later duplicate key wins, nothing is
// added); standard output and error go to the null device. With `as`, the
// child takes that identity before exec (the service must be root).
base::Error runWithEnv(const std::vector<std::string>& env, const std::string& name,
                       const std::vector<std::string>& args, const UserIdentity* as = nullptr);

// Runs with the service's environment and returns standard output; standard
// error is read apart and dropped, never part of a failure.
base::Result<std::string> RunOutput(const std::string& name, const std::vector<std::string>& args);

// RunOutput with exactly env (as runWithEnv takes it) and, with `as`, as
// that user.
base::Result<std::string> RunOutputWithEnv(const std::vector<std::string>& env,
                                           const std::string& name,
                                           const std::vector<std::string>& args,
                                           const UserIdentity* as = nullptr);

// A short query whose answer must come by a deadline: runs as
// RunOutputWithEnv does (a null env passes the service's own), but a failure
// carries the program's trimmed standard error ("FAILURE: STDERR"), which is
// what explains a refused bus call, and a child still running at the
// deadline is killed ("timed out"), and none starts once it has passed. A
// probe's answers are kilobytes: a child that writes more than a mebibyte on
// either stream is killed too ("output too large").
struct ProbeRequest {
  std::string name;
  std::vector<std::string> args;
  std::chrono::steady_clock::time_point deadline;
  const std::vector<std::string>* env = nullptr;
  const UserIdentity* as = nullptr;
};
base::Result<std::string> RunProbe(const ProbeRequest& probe);

}  // namespace commands

#endif  // ZARNU_COMMANDS_RUNNER_RUNNER_H_
