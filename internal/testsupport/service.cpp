#include "internal/testsupport/service.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "internal/testsupport/netns.h"

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // The key keeps its '=', so a change to PATH does not also remove PATHS.
    std::string key = change.substr(0, change.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
    env.push_back(change);
  }
  return env;
}

// The pointers lead into texts, which must outlive them unchanged. The closing null is what execve
// needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> argv, std::vector<std::string> env) {
  char path[] = "/tmp/zarnu-service-out-XXXXXX";
  int out = ::mkostemp(path, O_CLOEXEC);
  if (out < 0) return;
  output_path_ = path;
  // Built before the fork, so that the child makes only plain system calls until execve.
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envp = Pointers(envs);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The copies that dup2 makes stay open across execve, unlike the close-on-exec original.
    // Standard error remains the test's own. If execve fails, the child ends with 127, so
    // started() is true even then.
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!output_path_.empty()) ::unlink(output_path_.c_str());
}

std::vector<std::string> ServiceProcess::ServiceArgv() { return {ServiceBinaryPath()}; }

std::vector<std::string> ServiceProcess::ServiceArgvIn(const std::string& netns_path,
                                                       const std::string& host_name) {
  // Neither nsenter nor unshare forks for these namespaces, and sh execs.
  return {"/usr/bin/nsenter", "--net=" + netns_path, "/usr/bin/unshare", "--uts", "/bin/sh", "-c",
          "hostname '" + host_name + "' && exec '" + ServiceBinaryPath() + "'"};
}

std::string ServiceProcess::Output() const { return ReadFile(output_path_); }

std::vector<std::string> ServiceProcess::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(Output());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ServiceProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForCount(text, 1, timeout);
}

bool ServiceProcess::WaitForCount(const std::string& text, size_t count,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (CountOf(Output(), text) >= count) return true;
    // WNOWAIT leaves the child to Wait(), which reports its status.
    bool ended = reaped_;
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child is still running. The zeroed si_pid
    // tells that case from a real end.
    if (!reaped_ && pid_ > 0 && ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      ended = true;
    }
    // Reads the output again, since the child may have written the text after the check above and
    // then ended.
    if (ended) return CountOf(Output(), text) >= count;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The status goes to one caller only: a later call, or one for a child that never started, returns
// -1 at once.
int ServiceProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && !reaped_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

void ServiceProcess::Kill(int signal) {
  // Once reaped, the pid may belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

void WriteScript(const std::string& path, const std::string& body) {
  {
    // The inner scope closes the stream before the script can be run, because Linux refuses to
    // execute a file that is open for writing.
    std::ofstream out(path, std::ios::trunc);
    out << body;
  }
  ::chmod(path.c_str(), 0755);
}

TempDir::TempDir(mode_t mode) {
  char path[] = "/tmp/zarnu-test-XXXXXX";
  if (::mkdtemp(path) == nullptr) return;
  // Set only on success, so an empty path tells callers and the destructor that there is no
  // directory.
  path_ = path;
  ::chmod(path, mode);
}

std::string TempDir::Sub(const std::string& name, mode_t mode) const {
  std::string path = path_ + "/" + name;
  if (mode != 0) {
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);  // past the umask
  }
  return path;
}

TempDir::~TempDir() {
  // By full path: a test may have pointed PATH at its fake programs.
  if (!path_.empty()) Sh("/bin/rm -rf '" + path_ + "'");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testsupport
