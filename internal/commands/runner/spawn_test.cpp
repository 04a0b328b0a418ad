// How a child starts: where its program is found, what it inherits
// (descriptors, signals, limits, identity) and how its end is described.
#include "internal/commands/runner/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "internal/commands/runner/runner.h"
#include "internal/os/fd.h"
#include "internal/os/limits.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/succeeded.h"

namespace commands {
namespace {

using testsupport::ReadLines;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(LookPath, SearchesOnlyAbsoluteEntriesOfTheServicesPath) {
  TempDir dir;
  std::string a = dir.Sub("a", 0755), b = dir.Sub("b", 0755), c = dir.Sub("c", 0755);
  testsupport::WriteScript(a + "/prog", "exit 0\n");
  ::chmod((a + "/prog").c_str(), 0644);
  ::mkdir((b + "/prog").c_str(), 0755);
  testsupport::WriteScript(c + "/prog", "exit 0\n");
  testsupport::WriteScript(dir.path() + "/prog", "exit 0\n");
  char cwd[4096];
  ASSERT_TRUE(testsupport::Succeeded(::getcwd(cwd, sizeof cwd)));
  ASSERT_TRUE(testsupport::Succeeded(::chdir(dir.path().c_str())));

  const std::string not_found = "exec: \"prog\": executable file not found in $PATH";
  const struct {
    bool set;
    std::string path;
    std::string want;
  } cases[] = {
      {false, "", not_found},
      {true, "", not_found},
      {true, ":", not_found},
      {true, ".", not_found},
      {true, "a:c", not_found},  // relative, though a/prog and c/prog exist from here
      {true, "::" + a + ":" + b + ":" + c, c + "/prog"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.set ? test.path : "(unset)");
    ScopedEnv path("PATH", test.set ? test.path.c_str() : nullptr);
    base::Result<std::string> found = LookPath("prog");
    EXPECT_EQ(found.ok() ? found.value() : found.error().text(), test.want);
  }
  EXPECT_EQ(LookPath("./prog").value(), "./prog");
  ASSERT_TRUE(testsupport::Succeeded(::chdir(cwd)));
}

TEST(LookPath, UsesTheServicesPathWhateverTheChildGets) {
  TempDir dir(0755);
  std::string bin = dir.Sub("bin", 0755);
  testsupport::WriteFakeProgram(dir.path(), "cmd-fake", "exit 0");
  ASSERT_TRUE(testsupport::Succeeded(::rename((dir.path() + "/cmd-fake").c_str(),
                                              (bin + "/cmd-fake").c_str())));
  {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(runWithEnv({"PATH=" + bin}, "cmd-fake", {}).text(),
              "exec: \"cmd-fake\": executable file not found in $PATH");
  }
  ScopedEnv path("PATH", bin.c_str());
  EXPECT_TRUE(runWithEnv({"X=1"}, "cmd-fake", {}).ok());
  EXPECT_EQ(ReadLines(dir.path() + "/calls"), std::vector<std::string>{"cmd-fake "});
}

TEST(DescribeWaitStatus, NamesSignalsInWords) {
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
    EXPECT_EQ(DescribeWaitStatus(c.status), c.want) << c.status;
  }
}

// Lists the descriptors of the shell itself (no helper process opens any)
// and names what standard input is.
constexpr const char* kListFds =
    "i=0; while [ $i -lt 1024 ]; do [ -e /proc/self/fd/$i ] && printf '%s ' $i; i=$((i+1)); done;"
    "readlink /proc/self/fd/0";

TEST(Spawn, ChildGetsOnlyTheThreeStandardDescriptors) {
  int sv[2];
  ASSERT_TRUE(testsupport::Succeeded(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)));
  os::OwnFd s0(sv[0]), s1(sv[1]);
  int pipe_fds[2];
  ASSERT_TRUE(testsupport::Succeeded(::pipe2(pipe_fds, O_CLOEXEC)));
  os::OwnFd p0(pipe_fds[0]), p1(pipe_fds[1]);
  os::OwnFd file(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(testsupport::Succeeded(file.get()));
  // As if inherited by the service from whoever started it.
  os::OwnFd inherited(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(testsupport::Succeeded(inherited.get()));
  const std::string want = "0 1 2 /dev/null";

  EXPECT_EQ(run("sh", {"-c", std::string(kListFds) + "; exit 1"}).text(), "exit status 1: " + want);
  base::Result<std::string> out = RunCommand({.name = "sh", .args = {"-c", kListFds}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(), want + "\n");
  TempDir dir(0755);
  std::string listing = dir.path() + "/fds";
  EXPECT_TRUE(runWithEnv({}, "/bin/sh", {"-c", "exec >> " + listing + "; " + kListFds}).ok());
  EXPECT_EQ(ReadLines(listing), std::vector<std::string>{want});
}

// The readiness socket is the service's alone; the rest of its environment
// passes on unchanged, to every runner that passes it.
TEST(Spawn, NoChildInheritsTheReadinessSocket) {
  TempDir dir(0755);
  testsupport::WriteFakeProgram(dir.path(), "show-env");
  const std::string program = dir.path() + "/show-env";
  ScopedEnv notify("NOTIFY_SOCKET", "/run/systemd/notify");
  ScopedEnv lookalike("NOTIFY_SOCKET_NOT", "kept");
  ScopedEnv display("DISPLAY", ":0");
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::function<base::Error()> runs[] = {
      [&] { return run(program, {}); },
      [&] { return RunCommand({.name = program}).error(); },
      [&] {
        return RunCommand({.name = program, .output = Output::kExplaining, .deadline = soon})
            .error();
      },
      [&] { return runWithEnv(InheritedEnvironment(), program, {}); },
  };
  for (const auto& run_one : runs) {
    base::Error ran = run_one();
    ASSERT_TRUE(ran.ok()) << ran.text();
    std::vector<std::string> env = ReadLines(program + ".env");
    auto has = [&](const std::string& entry) {
      return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_FALSE(has("NOTIFY_SOCKET=/run/systemd/notify"));
    EXPECT_TRUE(has("NOTIFY_SOCKET_NOT=kept"));
    EXPECT_TRUE(has("DISPLAY=:0"));
  }
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndTheOriginalFileLimit) {
  rlimit limit{};
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &limit)));
  if (limit.rlim_max <= 512) GTEST_SKIP() << "hard open-file limit too low to tell";
  rlimit lowered = {512, limit.rlim_max};
  ASSERT_TRUE(testsupport::Succeeded(::setrlimit(RLIMIT_NOFILE, &lowered)));
  os::RaiseOpenFileLimit();
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::sigaddset(&blocked, SIGTERM);
  ASSERT_TRUE(testsupport::NoError(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr)));
  ::signal(SIGUSR2, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);

  // grep reads its own status after the shell has exec'd it: the shell's
  // status would show the signals it blocks while it forks.
  base::Result<std::string> out =
      RunCommand({.name = "sh",
                  .args = {"-c", "ulimit -Sn; exec grep -E '^Sig(Blk|Ign):' /proc/self/status"}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out.value(), "512\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

  // The caller's own mask is left as it was.
  sigset_t now;
  ASSERT_TRUE(testsupport::NoError(::pthread_sigmask(SIG_BLOCK, nullptr, &now)));
  EXPECT_TRUE(::sigismember(&now, SIGUSR1));
  ASSERT_TRUE(testsupport::Succeeded(::getrlimit(RLIMIT_NOFILE, &limit)));
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(Spawn, ChildTakesTheGivenIdentity) {
  ASSERT_EQ(::geteuid(), 0u) << "switching users needs root";
  TempDir dir(0755);
  dir.Sub("out", 0777);
  testsupport::WriteFakeProgram(dir.path() + "/out", "whoami");
  const UserIdentity nobody_known{4123456, 4123457, {4123458, 4123459}};
  EXPECT_TRUE(runWithEnv({}, dir.path() + "/out/whoami", {}, &nobody_known).ok());
  EXPECT_EQ(ReadLines(dir.path() + "/out/whoami.id"),
            std::vector<std::string>{"4123456 4123457 4123457 4123458 4123459"});
  const UserIdentity no_groups{4123456, 4123456, {}};
  EXPECT_TRUE(runWithEnv({}, dir.path() + "/out/whoami", {}, &no_groups).ok());
  EXPECT_EQ(ReadLines(dir.path() + "/out/whoami.id"),
            std::vector<std::string>{"4123456 4123456 4123456"});
  EXPECT_EQ(::geteuid(), 0u);
}

}  // namespace
}  // namespace commands
