// The sockets of the device query server: the listener and the texts of
// socket errors.
//
// OpenTCPListener opens a non-blocking IPv4 listener on 0.0.0.0:port with
// address reuse and the system's maximum backlog. No-delay and keep-alive are
// set on the listener rather than on each connection: Linux copies them to
// every socket accept returns, which saves five system calls per query.
//
// Error texts name the operation, the network, the address and the cause:
//   listen tcp4 :20388: bind: address already in use
//   accept tcp4 0.0.0.0:20388: accept4: too many open files
//   read tcp4 127.0.0.1:20388->127.0.0.1:41234: read: connection reset by peer
//
// Ownership: the caller owns the returned descriptor. Thread-safety: plain
// functions without state; safe from any thread.
#ifndef ZARNU_SERVER_TCP_SOCKET_H_
#define ZARNU_SERVER_TCP_SOCKET_H_

#include <netinet/in.h>
#include <stdint.h>

#include <string>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace server {

// Keep-alive settings every accepted connection carries.
inline constexpr int kKeepAliveIdleSeconds = 15;
inline constexpr int kKeepAliveIntervalSeconds = 15;
inline constexpr int kKeepAliveProbes = 9;

base::Result<os::OwnFd> OpenTCPListener(uint16_t port);

// The local address of a socket as "ip:port"; "?" when it cannot be read.
std::string LocalAddressText(int fd);

// "accept tcp4 <listen_address>: accept4: <cause>".
base::Error AcceptError(const std::string& listen_address, int errnum);

// "read tcp4 <local>-><peer>: <operation>: <cause>"; reads the local address
// of fd, so that the common path never pays for it.
base::Error ReadError(int fd, const sockaddr_in& peer, const char* operation, int errnum);

}  // namespace server

#endif  // ZARNU_SERVER_TCP_SOCKET_H_
