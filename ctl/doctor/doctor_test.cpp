// zarnu-ctl doctor as the program runs: as root and as a user, with the
// port held by a child of the test in a namespace of the test's own.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/os/fd.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/test_user.h"
#include "internal/wire/protocol.h"

namespace doctor {
namespace {

// A child holding UDP 20388 until destruction. Not TCP: the identity check
// would wait for an answer from a listener that never gives one.
class PortHolder {
 public:
  PortHolder() {
    os::OwnFd udp = testsupport::BoundSocket(SOCK_DGRAM, "0.0.0.0", wire::kPort);
    int hold[2];
    if (!udp.valid() || pipe2(hold, O_CLOEXEC) != 0) return;
    os::OwnFd hold_read(hold[0]);
    hold_.reset(hold[1]);
    pid_ = fork();
    if (pid_ == 0) {
      char byte;
      hold_.reset();
      (void)os::RetryOnEintr([&] { return read(hold_read.get(), &byte, 1); });
      _exit(0);
    }
  }
  ~PortHolder() {
    hold_.reset();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  os::OwnFd hold_;
  pid_t pid_ = -1;
};

// The port findings' JSON lines of zarnu-ctl doctor --json.
std::string PortLines(const std::string& output) {
  std::string lines;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (line.find("{\"check\":\"port\"") == 0) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

TEST(DoctorProgramTest, NamesTheHolderAsRootAndSaysWhatAUserCannotSee) {
  testsupport::ScopedNetns netns;
  ASSERT_TRUE(netns.ok()) << netns.error();
  PortHolder holder;
  ASSERT_GT(holder.pid(), 0);
  testsupport::TestUser user;
  ASSERT_TRUE(user.ok());
  const std::string pid = std::to_string(holder.pid());
  const std::string nothing = "{\"check\":\"port\",\"verdict\":\"fail\",\"fact\":\"TCP 20388 served by nothing"
                              "\",\"remedy\":\"systemctl enable --now zarnu-companion.service\"}\n";
  char comm[64] = "";
  int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, comm, sizeof comm - 1) : 0;
  if (fd >= 0) close(fd);
  std::string name(comm, n > 0 ? static_cast<size_t>(n) - 1 : 0);  // without its newline
  const std::string as_user = "setpriv --reuid=" + std::to_string(user.uid()) + " --regid=" +
                              std::to_string(user.gid()) + " --clear-groups ";
  struct Case {
    std::string prefix;
    std::string want;
  } cases[] = {
      {"", nothing + "{\"check\":\"port\",\"verdict\":\"fail\",\"fact\":\"UDP 20388 held by another program, " +
               name + " (pid " + pid + ")\",\"remedy\":\"stop it (kill " + pid +
               "), then systemctl restart zarnu-companion.service\"}\n"},
      {as_user, nothing + "{\"check\":\"port\",\"verdict\":\"warn\",\"fact\":\"UDP 20388 held by a process "
                          "this user cannot see\",\"remedy\":\"run zarnu-ctl doctor as root to tell which\"}\n"},
  };
  for (const Case& c : cases) {
    testsupport::ShResult run = testsupport::Sh(c.prefix + ZARNU_CTL_BINARY + " doctor --json 2>/dev/null");
    EXPECT_EQ(run.status, 1) << run.output;  // at least the port fails: nothing here can be served
    EXPECT_EQ(PortLines(run.output), c.want) << run.output;
  }
}

}  // namespace
}  // namespace doctor
