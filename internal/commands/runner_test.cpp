/*
 * Drives the runner with real shell commands and small fake programs, and compares exact error
 * texts, captured output and the files the fakes leave behind. The first tests cover failures,
 * program lookup and wait statuses; the later ones cover the child's environment, its streams and
 * deadline, and the state it starts with. Several tests change state of the whole process, such as
 * PATH, the working directory or the open-file limit, so they can't run side by side on threads of
 * one process.
 */
#include "internal/commands/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "internal/commands/spawn.h"
#include "internal/commands/testutil.h"
#include "internal/os/limits.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/succeeded.h"

namespace commands {
namespace {

using testing::readLines;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// One shell script, run through sh -c, and the exact error text it must give; the text of a
// success is empty.
struct runCase {
  const char* script;
  const char* want;  // "" for success
};

TEST(Run, ReportsHowTheChildEndedWithItsOutput) {
  // The rows show that a success drops its output, that trimming touches the ends but not inner
  // newlines, and that a capture of blanks keeps the separator. The order a, b, c, d holds because
  // both streams share one pipe; with two pipes it could differ.
  const runCase cases[] = {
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
  for (const runCase& c : cases) {
    SCOPED_TRACE(c.script);
    base::Error error = run("sh", {"-c", c.script});
    EXPECT_EQ(error.text(), c.want);
  }
}

TEST(Run, WrapKeepsTheFailureAsCause) {
  base::Error error = run("sh", {"-c", "echo oops >&2; exit 1"});
  EXPECT_EQ(error.text(), "exit status 1: oops");
  // The cause is the bare failure, so a caller can still tell the exit status from the program's
  // words.
  EXPECT_EQ(error.cause().text(), "exit status 1");
}

TEST(Run, ProgramThatCannotStart) {
  TempDir dir;
  testsupport::WriteScript(dir.path() + "/plain", "echo never\n");
  ::chmod((dir.path() + "/plain").c_str(), 0644);
  // The directory is on PATH, so it is the missing execute bit, not the location, that hides
  // "plain" from the lookup.
  ScopedEnv path("PATH", ("/usr/bin:/bin:" + dir.path()).c_str());

  EXPECT_EQ(run("cmd-no-such-program", {}).text(),
            "exec: \"cmd-no-such-program\": executable file not found in $PATH");
  // Not executable, so not found in PATH; named with "/" it is tried as is.
  EXPECT_EQ(run("plain", {}).text(), "exec: \"plain\": executable file not found in $PATH");
  EXPECT_EQ(run(dir.path() + "/plain", {}).text(),
            "fork/exec " + dir.path() + "/plain: permission denied");
  // A name with a slash passes the lookup, so the failure comes from the exec step and names the
  // full path.
  EXPECT_EQ(runWithEnv({}, dir.path() + "/missing", {}).text(),
            "fork/exec " + dir.path() + "/missing: no such file or directory");
}

TEST(LookPath, SearchesOnlyAbsoluteEntriesOfTheServicesPath) {
  TempDir dir;
  // Three candidates for one name: a gets a file without execute permission, b a directory, and c
  // a runnable script. A search of a:b:c must pass over the first two.
  std::string a = dir.sub("a", 0755), b = dir.sub("b", 0755), c = dir.sub("c", 0755);
  testsupport::WriteScript(a + "/prog", "exit 0\n");
  ::chmod((a + "/prog").c_str(), 0644);
  ::mkdir((b + "/prog").c_str(), 0755);
  testsupport::WriteScript(c + "/prog", "exit 0\n");
  // A runnable prog also sits in what becomes the working directory. An empty PATH entry or "."
  // would find it if such entries counted.
  testsupport::WriteScript(dir.path() + "/prog", "exit 0\n");
  char cwd[4096];
  ASSERT_TRUE(testsupport::Succeeded(::getcwd(cwd, sizeof cwd)));
  ASSERT_TRUE(testsupport::Succeeded(::chdir(dir.path().c_str())));

  const std::string notFound = "exec: \"prog\": executable file not found in $PATH";
  const struct {
    // False passes null to ScopedEnv, which leaves PATH unset; that is a different case from an
    // empty PATH.
    bool set;
    std::string path;
    std::string want;
  } cases[] = {
      {false, "", notFound},
      {true, "", notFound},
      {true, ":", notFound},
      {true, ".", notFound},
      {true, "a:c", notFound},  // relative, though a/prog and c/prog exist from here
      {true, "::" + a + ":" + b + ":" + c, c + "/prog"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.set ? test.path : "(unset)");
    ScopedEnv path("PATH", test.set ? test.path.c_str() : nullptr);
    base::Result<std::string> found = lookPath("prog");
    EXPECT_EQ(found.ok() ? found.value() : found.error().text(), test.want);
  }
  // The slash makes lookPath return the name as given, without searching PATH.
  EXPECT_EQ(lookPath("./prog").value(), "./prog");
  // Goes back before the temporary directory ends its life, so later tests start from the usual
  // place.
  ASSERT_TRUE(testsupport::Succeeded(::chdir(cwd)));
}

TEST(LookPath, UsesTheServicesPathWhateverTheChildGets) {
  TempDir dir(0755);
  std::string bin = dir.sub("bin", 0755);
  // Written in dir and then moved to bin: the fake still records its calls in dir, while PATH can
  // name bin alone.
  testing::writeFakeProgram(dir.path(), "cmd-fake", "exit 0");
  ASSERT_TRUE(testsupport::Succeeded(::rename((dir.path() + "/cmd-fake").c_str(),
                                              (bin + "/cmd-fake").c_str())));
  {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // The child's PATH would find the program, but the service's doesn't, and that is the one
    // searched.
    EXPECT_EQ(runWithEnv({"PATH=" + bin}, "cmd-fake", {}).text(),
              "exec: \"cmd-fake\": executable file not found in $PATH");
  }
  ScopedEnv path("PATH", bin.c_str());
  // The reverse case: the child gets no PATH at all, yet the program is found.
  EXPECT_TRUE(runWithEnv({"X=1"}, "cmd-fake", {}).ok());
  // A single record shows that the failed attempt started nothing. The space after the name stands
  // before an empty argument list.
  EXPECT_EQ(readLines(dir.path() + "/calls"), std::vector<std::string>{"cmd-fake "});
}

TEST(DescribeWaitStatus, NamesSignalsInWords) {
  // Raw wait statuses: an exit code sits in the second byte, a signal number in the low seven
  // bits, and 0x80 marks a core dump. So 3 << 8 is 768 and reads as exit status 3, while SIGSEGV |
  // 0x80 is 11 + 128 = 139 and reads as a segmentation fault with a core dump. Signal 34 has no
  // words of its own and is shown by number.
  const struct {
    int status;
    const char* want;
  } cases[] = {
      {0, "exit status 0"},
      {3 << 8, "exit status 3"},
      {255 << 8, "exit status 255"},
      {SIGHUP, "signal: hangup"},
      {SIGINT, "signal: interrupt"},
      {SIGQUIT | 0x80, "signal: quit (core dumped)"},
      {SIGILL, "signal: illegal instruction"},
      {SIGTRAP, "signal: trace/breakpoint trap"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {SIGBUS, "signal: bus error"},
      {SIGFPE, "signal: floating point exception"},
      {SIGKILL, "signal: killed"},
      {SIGUSR1, "signal: user defined signal 1"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGSEGV, "signal: segmentation fault"},
      {SIGUSR2, "signal: user defined signal 2"},
      {SIGPIPE, "signal: broken pipe"},
      {SIGALRM, "signal: alarm clock"},
      {SIGTERM, "signal: terminated"},
      {SIGSYS, "signal: bad system call"},
      {34, "signal: signal 34"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeWaitStatus(c.status), c.want) << c.status;
  }
}

TEST(RunWithEnv, ChildGetsExactlyTheGivenEnvironment) {
  TempDir dir(0755);
  testing::writeFakeProgram(dir.path(), "show-env");
  // Set in the service alone; its absence from the child's list below shows that nothing is
  // inherited.
  ScopedEnv display("DISPLAY", ":0");
  EXPECT_TRUE(
      runWithEnv({"A=1", "XDG_RUNTIME_DIR=/run/user/501", "A=3"}, dir.path() + "/show-env", {}).ok());
  // A=1 is dropped and A=3 keeps its own place, after XDG_RUNTIME_DIR.
  EXPECT_EQ(readLines(dir.path() + "/show-env.env"),
            (std::vector<std::string>{"XDG_RUNTIME_DIR=/run/user/501", "A=3"}));
  // "lost" goes to the null device, so the failure carries no detail.
  EXPECT_EQ(runWithEnv({}, "sh", {"-c", "echo lost; exit 6"}).text(), "exit status 6");
}

TEST(RunOutput, KeepsStandardOutputAndDropsStandardError) {
  // More error output than a pipe holds: both streams must be drained.
  base::Result<std::string> out =
      runOutput("sh", {"-c", "echo first; head -c 300000 /dev/zero >&2; echo second"});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "first\nsecond\n");
  // Neither stream reaches the error; run would give "exit status 5: out\nerr" for this script.
  EXPECT_EQ(runOutput("sh", {"-c", "echo out; echo err >&2; exit 5"}).error().text(), "exit status 5");
}

TEST(RunProbe, StandardErrorExplainsAFailureAndTheDeadlineEndsIt) {
  // A function, so each probe gets its own 20 seconds, ample for these short scripts even on a
  // slow machine.
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  // Standard output never appears in the failure, and standard error that trims to nothing adds no
  // separator.
  const runCase cases[] = {
      {"echo '  Call failed: Access denied ' >&2; echo out; exit 1",
       "exit status 1: Call failed: Access denied"},
      {"echo out; exit 2", "exit status 2"},
      {"printf ' \n' >&2; exit 3", "exit status 3"},
  };
  for (const runCase& c : cases) {
    EXPECT_EQ(runProbe({"sh", {"-c", c.script}, soon()}).error().text(), c.want) << c.script;
  }
  base::Result<std::string> out = runProbe({"sh", {"-c", "echo yes; echo noise >&2"}, soon()});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "yes\n");

  // A child that would never end, holding its output open, is killed and
  // reaped at the deadline; so is one started after it.
  for (auto deadline : {std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                        std::chrono::steady_clock::now()}) {
    // sleep writes nothing and keeps its pipes open, so no end of file comes and the poll must
    // time out. The second deadline was taken when the list was built and has passed by the time
    // its turn comes.
    EXPECT_EQ(runProbe({"sleep", {"600"}, deadline}).error().text(), "timed out");
    // -1 with ECHILD means this process has no children at all; 0 would mean that one is still
    // running.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(RunProbe, ChildGetsTheGivenEnvironmentOrTheServicesOwn) {
  TempDir dir(0755);
  testing::writeFakeProgram(dir.path(), "show-env");
  ScopedEnv display("DISPLAY", ":0");
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::vector<std::string> env = {"A=1", "A=2"};
  // The fourth field is env; the call below leaves it null to pass on the service's environment.
  ASSERT_TRUE(runProbe({dir.path() + "/show-env", {}, soon, &env}).ok());
  EXPECT_EQ(readLines(dir.path() + "/show-env.env"), std::vector<std::string>{"A=2"});
  ASSERT_TRUE(runProbe({dir.path() + "/show-env", {}, soon}).ok());
  std::vector<std::string> own = readLines(dir.path() + "/show-env.env");
  // Looks for one known variable, since the rest of the service's environment depends on where the
  // test runs.
  EXPECT_NE(std::find(own.begin(), own.end(), "DISPLAY=:0"), own.end());
}

// Lists the descriptors of the shell itself (no helper process opens any)
// and names what standard input is.
constexpr const char* kListFds =
    "i=0; while [ $i -lt 1024 ]; do [ -e /proc/self/fd/$i ] && printf '%s ' $i; i=$((i+1)); done;"
    "readlink /proc/self/fd/0";

TEST(Spawn, ChildGetsOnlyTheThreeStandardDescriptors) {
  int sv[2];
  ASSERT_TRUE(testsupport::Succeeded(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)));
  // These descriptors are close-on-exec and would vanish at exec anyway; the inherited one below
  // is not, so it stays out just because spawn keeps it out.
  os::OwnFd s0(sv[0]), s1(sv[1]);
  int pipeFds[2];
  ASSERT_TRUE(testsupport::Succeeded(::pipe2(pipeFds, O_CLOEXEC)));
  os::OwnFd p0(pipeFds[0]), p1(pipeFds[1]);
  os::OwnFd file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(testsupport::Succeeded(file.get()));
  // As if inherited by the service from whoever started it.
  os::OwnFd inherited(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(testsupport::Succeeded(inherited.get()));
  const std::string want = "0 1 2 /dev/null";

  // run gives back output only with a failure, so the script ends with exit 1 to get the listing
  // into the error text. The final newline is trimmed here but kept by runOutput.
  EXPECT_EQ(run("sh", {"-c", std::string(kListFds) + "; exit 1"}).text(), "exit status 1: " + want);
  base::Result<std::string> out = runOutput("sh", {"-c", kListFds});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), want + "\n");
  TempDir dir(0755);
  std::string listing = dir.path() + "/fds";
  // runWithEnv sends output to the null device, so the shell redirects its own standard output to
  // a file; descriptor 1 stays in use and the list is the same.
  EXPECT_TRUE(runWithEnv({}, "/bin/sh", {"-c", "exec >> " + listing + "; " + kListFds}).ok());
  EXPECT_EQ(readLines(listing), std::vector<std::string>{want});
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndTheOriginalFileLimit) {
  rlimit limit{};
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &limit)));
  // With a hard limit of 512 or less, the lowered and the raised soft limit couldn't be told
  // apart.
  if (limit.rlim_max <= 512) GTEST_SKIP() << "hard open-file limit too low to tell";
  rlimit lowered = {512, limit.rlim_max};
  // Must come before RaiseOpenFileLimit, so that 512 is the original limit the child is expected
  // to get back.
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &lowered)));
  os::RaiseOpenFileLimit();
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::sigaddset(&blocked, SIGTERM);
  // A blocked mask and ignored signals both survive exec, so the child would inherit them unless
  // spawn reset them.
  ASSERT_TRUE(testsupport::NoError(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr)));
  ::signal(SIGUSR2, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);

  // grep reads its own status after the shell has exec'd it: the shell's
  // status would show the signals it blocks while it forks.
  base::Result<std::string> out = runOutput(
      "sh", {"-c", "ulimit -Sn; exec grep -E '^Sig(Blk|Ign):' /proc/self/status"});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "512\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

  // The caller's own mask is left as it was.
  sigset_t now;
  // With a null set this changes nothing and just reads the current mask.
  ASSERT_TRUE(testsupport::NoError(::pthread_sigmask(SIG_BLOCK, nullptr, &now)));
  EXPECT_TRUE(::sigismember(&now, SIGUSR1));
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &limit)));
  // The service keeps its raised limit; the return to 512 happened in the child alone.
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(Spawn, ChildTakesTheGivenIdentity) {
  // Without root this test fails rather than being skipped.
  ASSERT_EQ(::geteuid(), 0u) << "switching users needs root";
  TempDir dir(0755);
  // Writable by everyone, because the fake records its identity here after it has given up root.
  dir.sub("out", 0777);
  testing::writeFakeProgram(dir.path() + "/out", "whoami");
  const userIdentity nobodyKnown{4123456, 4123457, {4123458, 4123459}};
  EXPECT_TRUE(runWithEnv({}, dir.path() + "/out/whoami", {}, &nobodyKnown).ok());
  // The line holds the user, the group, and then the group list, which starts with the group again
  // before the two extra ones.
  EXPECT_EQ(readLines(dir.path() + "/out/whoami.id"),
            std::vector<std::string>{"4123456 4123457 4123457 4123458 4123459"});
  // An empty list must clear the extra groups: the child's list holds its own group and none left
  // over from the service.
  const userIdentity noGroups{4123456, 4123456, {}};
  EXPECT_TRUE(runWithEnv({}, dir.path() + "/out/whoami", {}, &noGroups).ok());
  EXPECT_EQ(readLines(dir.path() + "/out/whoami.id"),
            std::vector<std::string>{"4123456 4123456 4123456"});
  // The switch happens in the child; the service itself stays root.
  EXPECT_EQ(::geteuid(), 0u);
}

}  // namespace
}  // namespace commands
