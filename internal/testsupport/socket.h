// Test support: loopback TCP clients and the reading of answers.
//
// Every call that waits takes a timeout that only guards against a hang.
// Plain functions; safe from any thread on different sockets.
#ifndef ZARNU_TESTSUPPORT_SOCKET_H_
#define ZARNU_TESTSUPPORT_SOCKET_H_

#include <stdint.h>

#include <chrono>
#include <string>
#include <string_view>

#include "internal/os/fd.h"

namespace testsupport {

// A blocking, close-on-exec IPv4 TCP connection to ip:port; invalid on
// failure, with errno set.
os::OwnFd ConnectTCP(const std::string& ip, uint16_t port);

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

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_SOCKET_H_
