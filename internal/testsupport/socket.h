// Test support: loopback TCP clients and the reading of answers.
//
// Every call that waits takes a timeout that only guards against a hang.
// Descriptors returned are the caller's; SilentPeers owns its child process,
// which holds the connections. Plain functions; safe from any thread on
// different sockets.
#ifndef ZARNU_TESTSUPPORT_SOCKET_H_
#define ZARNU_TESTSUPPORT_SOCKET_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/os/fd.h"

namespace testsupport {

// A blocking, close-on-exec IPv4 TCP connection to ip:port; invalid on
// failure, with errno set.
os::OwnFd ConnectTCP(const std::string& ip, uint16_t port);

// A close-on-exec IPv4 socket of `type` (SOCK_STREAM: listening) bound to
// ip:port; invalid on failure.
os::OwnFd BoundSocket(int type, const std::string& ip, uint16_t port);

// One datagram from fd, or "" when none came within the guard time.
std::string ReceiveDatagram(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Connects a socket made beforehand (e.g. while descriptors are plentiful);
// false on failure, with errno set.
bool Connect(int fd, const std::string& ip, uint16_t port);

// Sends all of data without raising SIGPIPE; false on error.
bool SendAll(int fd, std::string_view data);

// What a peer received until its connection ended.
struct Received {
  std::string data;
  int error = 0;  // 0 at end of stream, else the errno (ETIMEDOUT: the guard ran out)
};

Received ReadToEnd(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// True when fd is still connected with nothing to read: no data, no end of
// stream, no error.
bool IsOpenAndQuiet(int fd);

uint16_t LocalPort(int fd);

// Sends a TCP reset instead of an orderly close when the socket is closed.
void SetLingerZero(int fd);

// A child process that opens `count` connections to ip:port and holds them
// without sending a byte until Finish (or destruction); then it checks that
// each is still open and quiet. Both ends of ten thousand connections would
// not fit in one process's descriptor limit. The child starts in the calling
// thread's network namespace and ends with its parent at the latest.
class SilentPeers {
 public:
  SilentPeers(const std::string& ip, uint16_t port, size_t count);
  ~SilentPeers() { (void)Finish(); }
  SilentPeers(const SilentPeers&) = delete;
  SilentPeers& operator=(const SilentPeers&) = delete;

  // True once every connection is made.
  bool connected() const { return connected_; }

  // Ends the child; true when every connection was still open and quiet.
  bool Finish();

 private:
  [[noreturn]] static void RunChild(const sockaddr_in& server, std::vector<int>& fds, int ready,
                                    int hold);

  pid_t pid_ = -1;
  os::OwnFd hold_;  // the child runs until this closes
  bool connected_ = false;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_SOCKET_H_
