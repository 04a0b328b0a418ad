// Test support: the built service (or any program) as a child process whose
// standard output goes to a file the test reads.
//
// The child starts in the calling thread's network namespace (so start it
// inside a testsupport::ScopedNetns). Destruction kills it (SIGKILL) if it is
// still running and reaps it. One thread uses an instance.
#ifndef ZARNU_TESTSUPPORT_SERVICE_H_
#define ZARNU_TESTSUPPORT_SERVICE_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ServiceProcess {
 public:
  // argv[0] is the program path. `env` entries (KEY=value) replace or extend
  // the test's own environment.
  explicit ServiceProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The built service with the given environment changes.
  static std::vector<std::string> ServiceArgv();
  // The built service started inside the namespace at `netns_path` (see
  // HeldNetns) with a UTS namespace of its own named `host_name`, so that
  // several companions on one test network answer with different names.
  // The program execs itself into the service: pid() is the service's.
  static std::vector<std::string> ServiceArgvIn(const std::string& netns_path,
                                                const std::string& host_name);

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Everything the child wrote to its standard output so far.
  std::string Output() const;
  std::vector<std::string> Lines() const;
  // Waits until the output holds `text` (in a line or across); false on
  // timeout or when the child ended without writing it.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the output holds `count` occurrences of `text`.
  bool WaitForCount(const std::string& text, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Waits for the child to end; returns the raw wait status, or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_path_;
};

// Writes an executable shell script at path.
void WriteScript(const std::string& path, const std::string& body);

// A fresh directory under /tmp with `mode` (private by default; 0755 lets
// programs run as another user reach it), removed with its contents on
// destruction.
class TempDir {
 public:
  explicit TempDir(mode_t mode = 0700);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name, after making it a directory of `mode` when one is given.
  std::string Sub(const std::string& name, mode_t mode = 0) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it can't be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_SERVICE_H_
