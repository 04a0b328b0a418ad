// The network side of zarnu-ctl: one device query over TCP, one power
// datagram over UDP, IPv4 only like the service.
//
// Query connects, sends the query in one write (the service reads once),
// and reads the answer until the service closes the connection. The whole
// exchange must finish within `timeout`. Error texts name the peer, for
// example "connect 10.0.0.5:20388: connection refused".
//
// SendDatagram sends one datagram with broadcasting allowed, so the
// destination may be a broadcast address; nothing comes back.
//
// Hosts and destinations are IPv4 addresses or names to resolve. Every
// socket is owned by the call that opens it and closed before it returns.
// Safe from any thread.
#ifndef ZARNU_CTL_CLIENT_H_
#define ZARNU_CTL_CLIENT_H_

#include <stdint.h>

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace ctl {

// Far more than any identity; a peer sending more is not a companion.
inline constexpr size_t kMaxAnswer = 64 * 1024;

// "WHAT: no answer within 5 s", or "... within 500 ms" for a part of a second.
base::Error NoAnswerWithin(const std::string& what, std::chrono::milliseconds span);

// The answer's raw bytes; never empty.
base::Result<std::string> Query(std::string_view host, uint16_t port, std::string_view query,
                                std::chrono::milliseconds timeout);

base::Error SendDatagram(std::string_view destination, uint16_t port, std::string_view payload);

}  // namespace ctl

#endif  // ZARNU_CTL_CLIENT_H_
