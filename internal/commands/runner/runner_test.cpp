// Running a program to its end: how the runner reports the end, which
// environment the child gets, what it captures, and a probe's deadline.
#include "internal/commands/runner/runner.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/service.h"

namespace commands {
namespace {

using testsupport::ReadLines;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using TimePoint = std::chrono::steady_clock::time_point;

// A short query, as the lock sequence asks the bus and logind.
RunResult Probe(const std::string& name, std::vector<std::string> args, TimePoint deadline,
                const std::vector<std::string>* env = nullptr) {
  return RunCommand({.name = name,
                     .args = std::move(args),
                     .env = env,
                     .output = Output::kExplaining,
                     .deadline = deadline});
}

struct RunCase {
  const char* script;
  const char* want;  // "" for success
};

TEST(Run, ReportsHowTheChildEndedWithItsOutput) {
  const RunCase cases[] = {
      {"echo fine; echo also >&2", ""},
      {"echo '  disk on fire ' >&2; exit 1", "exit status 1: disk on fire"},
      {"exit 3", "exit status 3"},
      {"printf ' \\n\\t '; exit 1", "exit status 1: "},
      {"echo a; echo b >&2; echo c; echo d >&2; exit 4", "exit status 4: a\nb\nc\nd"},
      {"kill -KILL $$", "signal: killed"},
      {"echo bye; kill -TERM $$", "signal: terminated: bye"},
      // The background process holds the pipe after sh has ended.
      {"(sleep 1; echo late) & echo early; exit 2", "exit status 2: early\nlate"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.script);
    base::Error error = run("sh", {"-c", c.script});
    EXPECT_EQ(error.text(), c.want);
  }
}

TEST(Run, WrapKeepsTheFailureAsCause) {
  base::Error error = run("sh", {"-c", "echo oops >&2; exit 1"});
  EXPECT_EQ(error.text(), "exit status 1: oops");
  EXPECT_EQ(error.cause().text(), "exit status 1");
}

TEST(Run, ProgramThatCannotStart) {
  TempDir dir;
  testsupport::WriteScript(dir.path() + "/plain", "echo never\n");
  ::chmod((dir.path() + "/plain").c_str(), 0644);
  ScopedEnv path("PATH", ("/usr/bin:/bin:" + dir.path()).c_str());

  EXPECT_EQ(run("cmd-no-such-program", {}).text(),
            "exec: \"cmd-no-such-program\": executable file not found in $PATH");
  // Not executable, so not found in PATH; named with "/" it is tried as is.
  EXPECT_EQ(run("plain", {}).text(), "exec: \"plain\": executable file not found in $PATH");
  EXPECT_EQ(run(dir.path() + "/plain", {}).text(),
            "fork/exec " + dir.path() + "/plain: permission denied");
  EXPECT_EQ(runWithEnv({}, dir.path() + "/missing", {}).text(),
            "fork/exec " + dir.path() + "/missing: no such file or directory");
}

TEST(RunWithEnv, ChildGetsExactlyTheGivenEnvironment) {
  TempDir dir(0755);
  testsupport::WriteFakeProgram(dir.path(), "show-env");
  ScopedEnv display("DISPLAY", ":0");
  EXPECT_TRUE(
      runWithEnv({"A=1", "XDG_RUNTIME_DIR=/run/user/501", "A=3"}, dir.path() + "/show-env", {}).ok());
  EXPECT_EQ(ReadLines(dir.path() + "/show-env.env"),
            (std::vector<std::string>{"XDG_RUNTIME_DIR=/run/user/501", "A=3"}));
  EXPECT_EQ(runWithEnv({}, "sh", {"-c", "echo lost; exit 6"}).text(), "exit status 6");
}

TEST(OutputReturned, KeepsStandardOutputAndDropsStandardError) {
  // More error output than a pipe holds: both streams must be drained.
  base::Result<std::string> out = RunCommand(
      {.name = "sh", .args = {"-c", "echo first; head -c 300000 /dev/zero >&2; echo second"}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "first\nsecond\n");
  EXPECT_EQ(
      RunCommand({.name = "sh", .args = {"-c", "echo out; echo err >&2; exit 5"}}).error().text(),
      "exit status 5");
}

// One child's two streams, as each policy takes them.
TEST(Run, EachOutputPolicyTakesTheStreamsItsWay) {
  struct PolicyCase {
    Output output;
    const char* script;
    const char* want;  // the result, or the failure's text
  } cases[] = {
      {Output::kReturned, "echo out; echo err >&2", "out\n"},
      {Output::kReturned, "echo out; echo err >&2; exit 1", "exit status 1"},
      {Output::kExplaining, "echo out; echo err >&2", "out\n"},
      {Output::kExplaining, "echo out; echo err >&2; exit 1", "exit status 1: err"},
      {Output::kCombined, "echo out; echo err >&2", ""},
      {Output::kCombined, "echo out; echo err >&2; exit 1", "exit status 1: out\nerr"},
      {Output::kDiscarded, "echo out; echo err >&2", ""},
      {Output::kDiscarded, "echo out; echo err >&2; exit 1", "exit status 1"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.script);
    SCOPED_TRACE(static_cast<int>(c.output));
    RunResult result = RunCommand({.name = "sh", .args = {"-c", c.script}, .output = c.output});
    EXPECT_EQ(result.ok() ? result.value() : result.error().text(), c.want);
  }
}

// A deadline holds for a shared capture too; with nothing read there is
// nothing to hold it by, so such a request starts nothing.
TEST(Run, ADeadlineNeedsTheOutputRead) {
  auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  EXPECT_EQ(
      RunCommand({.name = "sleep", .args = {"600"}, .output = Output::kCombined, .deadline = soon})
          .error()
          .text(),
      "timed out");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
  EXPECT_EQ(errno, ECHILD);

  TempDir dir(0755);
  testsupport::WriteFakeProgram(dir.path(), "quiet");
  auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(
      RunCommand({.name = dir.path() + "/quiet", .output = Output::kDiscarded, .deadline = later})
          .error()
          .text(),
      "a deadline needs the output read");
  EXPECT_EQ(ReadLines(dir.path() + "/calls"), std::vector<std::string>{});
}

TEST(Deadline, StandardErrorExplainsAFailureAndTheDeadlineEndsIt) {
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  const RunCase cases[] = {
      {"echo '  Call failed: Access denied ' >&2; echo out; exit 1",
       "exit status 1: Call failed: Access denied"},
      {"echo out; exit 2", "exit status 2"},
      {"printf ' \n' >&2; exit 3", "exit status 3"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(Probe("sh", {"-c", c.script}, soon()).error().text(), c.want) << c.script;
  }
  base::Result<std::string> out = Probe("sh", {"-c", "echo yes; echo noise >&2"}, soon());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "yes\n");

  // A child that would never end, holding its output open, is killed and
  // reaped at the deadline; so is one started after it.
  for (auto deadline : {std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                        std::chrono::steady_clock::now()}) {
    EXPECT_EQ(Probe("sleep", {"600"}, deadline).error().text(), "timed out");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
    EXPECT_EQ(errno, ECHILD);
  }
}

// Within the bounds, whatever the child writes: the deadline holds against
// a pipe that is never quiet, and output past the limit ends the probe.
TEST(Deadline, EndsAChildThatWritesWithoutEnd) {
  const auto soon = std::chrono::milliseconds(100);
  const auto later = std::chrono::seconds(30);
  struct BoundCase {
    const char* script;
    std::chrono::milliseconds within;
  } cases[] = {
      // Ends by itself after seconds, but writes often enough that poll
      // never times out.
      {"i=0; while [ $i -lt 600 ]; do echo tick; sleep 0.01; i=$((i+1)); done", soon},
      {"head -c 5000000 /dev/zero", later},
      {"head -c 5000000 /dev/zero >&2; exit 1", later},
  };
  const char* want[] = {"timed out", "output too large", "output too large"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].script);
    auto deadline = std::chrono::steady_clock::now() + cases[i].within;
    EXPECT_EQ(Probe("sh", {"-c", cases[i].script}, deadline).error().text(), want[i]);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(Deadline, StartsNothingOnceTheDeadlineHasPassed) {
  TempDir dir(0755);
  testsupport::WriteFakeProgram(dir.path(), "probe");
  auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(Probe(dir.path() + "/probe", {}, past).error().text(), "timed out");
  EXPECT_EQ(ReadLines(dir.path() + "/calls"), std::vector<std::string>{});
}

// What a failure carries of the child's output is its first kilobyte, so
// the record that logs it stays a line's size; a character is never split.
TEST(Failure, CarriesAtMostAKilobyteOfOutput) {
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string euros_script = "printf '";
  std::string euros;
  for (int i = 0; i < 342; ++i) {
    euros_script += "\\342\\202\\254";
    if (i < 341) euros += "\xe2\x82\xac";  // 1,023 bytes: the 342nd would be cut
  }
  euros_script += "'; exit 1";
  const std::string xs(1024, 'x');
  struct DetailCase {
    const char* what;
    base::Error error;
    std::string want;
  } cases[] = {
      {"run", run("sh", {"-c", "printf '  '; head -c 5000000 /dev/zero | tr '\\0' x; exit 1"}),
       "exit status 1: " + xs},
      {"probe",
       Probe("sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' x >&2; exit 1"}, soon).error(),
       "exit status 1: " + xs},
      {"a character at the cut", run("sh", {"-c", euros_script}), "exit status 1: " + euros},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.text(), c.want);
  }
}

TEST(Deadline, ChildGetsTheGivenEnvironmentOrTheServicesOwn) {
  TempDir dir(0755);
  testsupport::WriteFakeProgram(dir.path(), "show-env");
  ScopedEnv display("DISPLAY", ":0");
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::vector<std::string> env = {"A=1", "A=2"};
  ASSERT_TRUE(Probe(dir.path() + "/show-env", {}, soon, &env).ok());
  EXPECT_EQ(ReadLines(dir.path() + "/show-env.env"), std::vector<std::string>{"A=2"});
  ASSERT_TRUE(Probe(dir.path() + "/show-env", {}, soon).ok());
  std::vector<std::string> own = ReadLines(dir.path() + "/show-env.env");
  EXPECT_NE(std::find(own.begin(), own.end(), "DISPLAY=:0"), own.end());
}

}  // namespace
}  // namespace commands
