// The journal stream on real Unix sockets: a stand-in journald listens on a
// socket of its own, and a stream that ends is replaced by a new one to it.
#include "internal/os/journal_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/logging/logger.h"
#include "internal/os/fd.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/service.h"

namespace os {
namespace {

// A stand-in journald: a listening socket at a path of its own.
class FakeJournald {
 public:
  FakeJournald() : path_(dir_.path() + "/stdout") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // Non-blocking: a stream that was never made is seen, not waited for.
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
  }
  const std::string& path() const { return path_; }

  // Everything the stream made to it sent, once its writer has closed it;
  // "(no stream)" when none was made.
  std::string AcceptAndReadAll() {
    OwnFd stream(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!stream.valid()) return "(no stream)";
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(stream.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  testsupport::TempDir dir_;
  std::string path_;
  OwnFd listener_;
};

struct StreamPair {
  OwnFd ours, journald;
  StreamPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours.reset(fds[0]);
    journald.reset(fds[1]);
  }
};

std::string DeviceInode(int fd) {
  struct stat st{};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(JournalStreamTest, IsTheSocketThatJournalStreamNames) {
  StreamPair socket;
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  OwnFd pipe_read(pipe_fds[0]), pipe_write(pipe_fds[1]);
  struct Case {
    const char* what;
    int fd;
    std::string value;  // empty: unset
    bool want;
  };
  const Case cases[] = {
      {"unset", socket.ours.get(), "", false},
      {"its socket", socket.ours.get(), DeviceInode(socket.ours.get()), true},
      {"the other end", socket.ours.get(), DeviceInode(socket.journald.get()), false},
      {"not a number", socket.ours.get(), "x:1", false},
      {"no colon", socket.ours.get(), "12345", false},
      {"trailing text", socket.ours.get(), DeviceInode(socket.ours.get()) + "x", false},
      // systemd names only sockets; a pipe has a device and inode too.
      {"a pipe", pipe_write.get(), DeviceInode(pipe_write.get()), false},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env("JOURNAL_STREAM", c.value.empty() ? nullptr : c.value.c_str());
    EXPECT_EQ(IsJournalStream(c.fd), c.want) << c.what;
  }
}

TEST(JournalStreamTest, ReopenPutsANewStreamWithSystemdsHeaderInPlace) {
  FakeJournald journald;
  StreamPair old;
  int fd = old.ours.get();
  ASSERT_TRUE(ReopenJournalStream(fd, journald.path(), "zarnu-companion").ok());
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "standard output must reach exec'd programs as before";
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::write(fd, "a record\n", 9), 9);
  old.ours.reset();
  EXPECT_EQ(journald.AcceptAndReadAll(), "zarnu-companion\n\n30\n1\n0\n0\n0\na record\n");
}

TEST(JournalStreamTest, WithoutJournaldTheDescriptorStaysAsItWas) {
  testsupport::TempDir dir;
  StreamPair old;
  std::string before = DeviceInode(old.ours.get());
  base::Error error = ReopenJournalStream(old.ours.get(), dir.path() + "/stdout", "x");
  EXPECT_EQ(error.text().rfind("journal stream: connect ", 0), 0u) << error.text();
  EXPECT_EQ(DeviceInode(old.ours.get()), before);
}

// A journald whose listen queue is full: the reopen gives up at once rather
// than wait, under the logger's lock, for a place in it.
TEST(JournalStreamTest, AFullListenQueueIsNotWaitedFor) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/stdout";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  OwnFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // One connection waits in a queue of none; the next finds it full.
  OwnFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  StreamPair old;
  std::string before = DeviceInode(old.ours.get());
  base::Error error = ReopenJournalStream(old.ours.get(), path, "x");
  EXPECT_EQ(error.text(), "journal stream: connect " + path + ": resource temporarily unavailable");
  EXPECT_EQ(DeviceInode(old.ours.get()), before);
}

// The logger with the reopening installed, as the service has it under
// systemd: SIGPIPE ignored, the stream's reader gone. The record that met
// the ended stream and those after it reach the new one.
std::string journald_path;
bool ReopenToFake(int fd) { return ReopenJournalStream(fd, journald_path, "test").ok(); }

TEST(JournalStreamTest, TheLoggerMovesToANewStreamWhenJournaldsEnds) {
  FakeJournald journald;
  journald_path = journald.path();
  StreamPair old;
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  logging::InstallDefault(old.ours.get(), ReopenToFake);
  old.journald.reset();
  logging::Info("first after the end");
  logging::Info("second", {{"n", 2}});
  logging::InstallDefault(STDOUT_FILENO);
  ::sigaction(SIGPIPE, &saved, nullptr);
  old.ours.reset();
  std::string got = journald.AcceptAndReadAll();
  EXPECT_EQ(got.rfind("test\n\n30\n1\n0\n0\n0\ntime=", 0), 0u) << got;
  EXPECT_NE(got.find(" msg=\"first after the end\"\n"), std::string::npos) << got;
  EXPECT_NE(got.find(" msg=second n=2\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace os
