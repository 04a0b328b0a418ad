/*
 * Opens IPv4 sockets for tests and moves bytes over them, with poll bounding the waits for
 * incoming data. Address text goes through one parser, and failures come back as an invalid
 * descriptor, false, an empty string or an error number. SilentPeers forks a child and steers it
 * with two pipes: the child writes one byte to the first when its connections stand, then blocks
 * on the second until the parent closes its end. The child's exit status carries the verdict back
 * to Finish.
 */
#include "internal/testsupport/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/os/deadline.h"

namespace testsupport {

os::OwnFd ConnectTCP(const std::string& ip, uint16_t port) {
  os::OwnFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.valid() && !Connect(fd.get(), ip, port)) fd.reset();
  return fd;
}

namespace {

bool ToAddress(const std::string& ip, uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address->sin_addr) == 1) return true;
  // inet_pton returns 0 for malformed text without setting errno, so callers that report errno
  // need it set here.
  errno = EINVAL;
  return false;
}

}  // namespace

bool Connect(int fd, const std::string& ip, uint16_t port) {
  sockaddr_in address;
  if (!ToAddress(ip, port, &address)) return false;
  return os::RetryOnEintr([&] {
           return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         }) == 0;
}

os::OwnFd BoundSocket(int type, const std::string& ip, uint16_t port) {
  os::OwnFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address;
  if (!fd.valid() || !ToAddress(ip, port, &address) ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0)) {
    return os::OwnFd();
  }
  return fd;
}

std::string ReceiveDatagram(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (os::RetryOnEintr([&] { return ::poll(&p, 1, static_cast<int>(timeout.count())); }) != 1) return "";
  char buffer[4096];
  // Linux can report a datagram as readable and then drop it for a bad checksum; MSG_DONTWAIT
  // keeps recv from blocking then. Anything beyond 4096 bytes is cut off.
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = os::RetryOnEintr([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n <= 0) return false;
    // send may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Received ReadToEnd(int fd, std::chrono::milliseconds timeout) {
  Received received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Recomputed each round from one fixed deadline, so a peer that trickles bytes doesn't get a
    // fresh timeout with each piece.
    int wait_ms = os::MillisecondsUntil(deadline);
    if (os::RetryOnEintr([&] { return ::poll(&p, 1, wait_ms); }) == 0) {
      received.error = ETIMEDOUT;
      return received;
    }
    char buffer[4096];
    ssize_t n = os::RetryOnEintr([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
    if (n <= 0) {
      received.error = n == 0 ? 0 : errno;
      return received;
    }
    received.data.append(buffer, static_cast<size_t>(n));
  }
}

bool IsOpenAndQuiet(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  // poll reports POLLERR and POLLHUP unasked, and POLLRDHUP adds a peer that has shut down its
  // sending side, so 0 rules out all of these.
  return os::RetryOnEintr([&] { return ::poll(&p, 1, 0); }) == 0;
}

uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

void SetLingerZero(int fd) {
  linger option{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

SilentPeers::SilentPeers(const std::string& ip, uint16_t port, size_t count) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &server.sin_addr) != 1) return;
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  os::OwnFd ready_read(ready[0]), ready_write(ready[1]);
  // Close-on-exec matters here: a program started meanwhile would otherwise inherit the write end
  // and delay the end of file that releases the child.
  if (::pipe2(hold, O_CLOEXEC) != 0) return;
  os::OwnFd hold_read(hold[0]);
  hold_.reset(hold[1]);
  std::vector<int> fds(count, -1);  // allocated before the fork
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own copy of the hold pipe's write end would keep it waiting.
    hold_.reset();
    ready_read.reset();
    RunChild(server, fds, ready_write.get(), hold_read.get());
  }
  // With the parent's copy open, the read below would never see end of file if the child exited
  // before writing its byte.
  ready_write.reset();
  char byte = 0;
  connected_ = pid_ > 0 && os::RetryOnEintr([&] { return ::read(ready_read.get(), &byte, 1); }) == 1;
}

bool SilentPeers::Finish() {
  if (pid_ <= 0) return false;
  // Must come before waitpid: the child exits only after this end closes, so the reverse order
  // would hang.
  hold_.reset();
  int status = 0;
  bool reaped = os::RetryOnEintr([&] { return ::waitpid(pid_, &status, 0); }) == pid_;
  // Makes a second call, such as the destructor's after an explicit Finish, return false without
  // waiting again.
  pid_ = -1;
  return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only system calls after the fork: the parent may have other threads.
void SilentPeers::RunChild(const sockaddr_in& server, std::vector<int>& fds, int ready, int hold) {
  for (int& fd : fds) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      ::_exit(1);
    }
  }
  if (::write(ready, "x", 1) != 1) ::_exit(1);
  char byte;
  // Nothing is ever written to this pipe; read returns 0 once the parent closes its end or dies.
  while (::read(hold, &byte, 1) > 0) {
  }
  for (int fd : fds) {
    if (!IsOpenAndQuiet(fd)) ::_exit(2);
  }
  ::_exit(0);
}

}  // namespace testsupport
