#include "internal/commands/runner/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "internal/os/fd.h"
#include "internal/os/limits.h"

extern char** environ;

namespace commands {

namespace {

// Indexed by signal number, as the platform describes them in words.
const char* const kSignalNames[] = {
    nullptr, "hangup", "interrupt", "quit", "illegal instruction", "trace/breakpoint trap",
    "aborted", "bus error", "floating point exception", "killed", "user defined signal 1",
    "segmentation fault", "user defined signal 2", "broken pipe", "alarm clock", "terminated",
    "stack fault", "child exited", "continued", "stopped (signal)", "stopped",
    "stopped (tty input)", "stopped (tty output)", "urgent I/O condition",
    "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
    "profiling timer expired", "window changed", "I/O possible", "power failure",
    "bad system call"};

std::string SignalName(int sig) {
  if (sig > 0 && sig < static_cast<int>(std::size(kSignalNames))) return kSignalNames[sig];
  return "signal " + std::to_string(sig);
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// All the child touches, built before fork: after fork it may not allocate.
struct Prepared {
  std::string path;
  std::vector<std::string> texts;  // argv, then the child's environment
  std::vector<char*> argv;
  std::vector<char*> envp;
  int fds[3] = {-1, -1, -1};
  rlimit limit{};
  const UserIdentity* identity = nullptr;
  int error_fd = -1;
};

void Prepare(const SpawnRequest& request, Prepared& p) {
  p.texts.push_back(request.name);
  p.texts.insert(p.texts.end(), request.args.begin(), request.args.end());
  size_t argc = p.texts.size();
  std::vector<std::string> inherited;
  const std::vector<std::string>* env = request.env;
  if (env == nullptr) {
    inherited = InheritedEnvironment();
    env = &inherited;
  }
  p.texts.insert(p.texts.end(), env->begin(), env->end());
  for (size_t i = 0; i < p.texts.size(); ++i) {
    (i < argc ? p.argv : p.envp).push_back(p.texts[i].data());
  }
  p.argv.push_back(nullptr);
  p.envp.push_back(nullptr);
  p.limit = os::OriginalOpenFileLimit();
  p.identity = request.identity;
}

// The kernel's own layout of a signal action (x86_64 and arm64).
struct KernelSigaction {
  sighandler_t handler;
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

[[noreturn]] void FailChild(int error_fd, int err) {
  (void)os::RetryOnEintr([&] { return ::write(error_fd, &err, sizeof err); });
  ::_exit(127);
}

// Async-signal-safe calls only from here to execve.
[[noreturn]] void RunChild(Prepared& p) {
  // Handlers would end at exec anyway, but ignored signals would stay ignored.
  // Raw system calls: glibc's wrappers refuse its two reserved real-time
  // signals, which a parent may have left ignored all the same.
  KernelSigaction dfl{};
  dfl.handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    (void)::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
  uint64_t none = 0;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  (void)::setrlimit(RLIMIT_NOFILE, &p.limit);

  // A source already sitting on another target's number (possible only when
  // the service started with 0-2 closed) moves out of the way first.
  for (int i = 0; i < 3; ++i) {
    if (p.fds[i] < 3 && p.fds[i] != i) p.fds[i] = ::fcntl(p.fds[i], F_DUPFD_CLOEXEC, 3);
    if (p.fds[i] < 0) FailChild(p.error_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    int rc = p.fds[i] == i ? ::fcntl(i, F_SETFD, 0)
                           : os::RetryOnEintr([&] { return ::dup2(p.fds[i], i); });
    if (rc < 0) FailChild(p.error_fd, errno);
  }
  // Descriptors the service itself inherited without close-on-exec would
  // otherwise pass on; on kernels without close_range they still do.
  (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // Raw system calls: glibc's wrappers would signal every thread of the
  // parent's copy, which does not exist here.
  if (p.identity != nullptr) {
    const UserIdentity& who = *p.identity;
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
        ::syscall(SYS_setgid, who.gid) != 0 || ::syscall(SYS_setuid, who.uid) != 0) {
      FailChild(p.error_fd, errno);
    }
  }
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  FailChild(p.error_fd, errno);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ >= 0) (void)Wait();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ >= 0) (void)Wait();
}

base::Error ChildProcess::Wait() {
  if (pid_ < 0) return base::Error::New("wait: no child process");
  int status = 0;
  pid_t done = os::RetryOnEintr([&] { return ::waitpid(pid_, &status, 0); });
  pid_ = -1;
  if (done < 0) return base::PosixError("wait", errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::Error();
  return base::Error::New(DescribeWaitStatus(status));
}

void ChildProcess::Kill() {
  if (pid_ >= 0) (void)::kill(pid_, SIGKILL);
}

std::vector<std::string> InheritedEnvironment() {
  constexpr std::string_view kNotifySocket = "NOTIFY_SOCKET=";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, kNotifySocket.size()) != kNotifySocket) {
      env.emplace_back(*entry);
    }
  }
  return env;
}

base::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = ::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Empty and relative entries would find programs by the working directory.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return base::Error::New("exec: \"" + name + "\": executable file not found in $PATH");
}

base::Result<ChildProcess> Spawn(const SpawnRequest& request) {
  base::Result<std::string> path = LookPath(request.name);
  if (!path.ok()) return path.error();
  Prepared p;
  p.path = path.value();
  Prepare(request, p);

  os::OwnFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null.valid()) return base::PosixError("open /dev/null", errno);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::PosixError("pipe2", errno);
  os::OwnFd error_read(pipe_fds[0]);
  os::OwnFd error_write(pipe_fds[1]);
  p.error_fd = error_write.get();
  p.fds[0] = dev_null.get();
  p.fds[1] = request.stdout_fd >= 0 ? request.stdout_fd : dev_null.get();
  p.fds[2] = request.stderr_fd >= 0 ? request.stderr_fd : dev_null.get();

  // Blocked in the parent so that no inherited handler runs in the child
  // before it resets them.
  sigset_t all;
  sigset_t old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) RunChild(p);
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return base::PosixError("fork/exec " + p.path, fork_errno);

  ChildProcess child(pid);
  error_write.reset();
  int child_errno = 0;
  ssize_t n = os::RetryOnEintr([&] { return ::read(error_read.get(), &child_errno, sizeof child_errno); });
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.Wait();
    return base::PosixError("fork/exec " + p.path, child_errno);
  }
  return base::Result<ChildProcess>(std::move(child));
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return "wait status " + std::to_string(status);
  std::string text = "signal: " + SignalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

}  // namespace commands
