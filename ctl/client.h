// The network side of zarnu-ctl: one device query over TCP, one power
// datagram over UDP, IPv4 only like the service.
//
// Query connects, sends the query in one write (the service reads once),
// and reads the answer until the service closes the connection. The whole
// exchange, resolving a host name included, must finish within `timeout`.
// Error texts name the peer, for example "connect 10.0.0.5:20388:
// connection refused".
//
// SendDatagram sends one datagram with broadcasting allowed, so the
// destination may be a broadcast address; nothing comes back. A host name
// must resolve within kSendResolveTimeout. When the limited broadcast has no
// route out (no default route), the error says to name an address with --to.
//
// Hosts and destinations are dotted-decimal IPv4 addresses or host names
// (address.h; the caller has checked them). Every socket is owned by the
// call that opens it and closed before it returns. Single-threaded callers
// only, since names are resolved in a child process (resolve.h).
#ifndef ZARNU_CTL_CLIENT_H_
#define ZARNU_CTL_CLIENT_H_

#include <netinet/in.h>
#include <stdint.h>

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace ctl {

// Far more than any identity; a peer sending more is not a companion.
inline constexpr size_t kMaxAnswer = 64 * 1024;

// A power command or magic packet has no other time limit to borrow.
inline constexpr std::chrono::milliseconds kSendResolveTimeout{5000};

struct Answer {
  sockaddr_in peer{};  // the address that answered
  std::string bytes;   // never empty
};

base::Result<Answer> Query(std::string_view host, uint16_t port, std::string_view query,
                           std::chrono::milliseconds timeout);

// The address the datagram went to.
base::Result<sockaddr_in> SendDatagram(std::string_view destination, uint16_t port,
                                       std::string_view payload);

}  // namespace ctl

#endif  // ZARNU_CTL_CLIENT_H_
