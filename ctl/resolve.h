// Time limits of zarnu-ctl's exchanges, and host names resolved within one.
//
// getaddrinfo has no time limit of its own: a silent name server holds it
// for the resolver's timeouts and attempts, 10 s and more. So Resolve looks
// a name up in a child process and kills it when the deadline passes; no
// part of the lookup outlives the call. A dotted-decimal address (address.h)
// is taken as it stands, without a child and without the resolver.
//
// Plain functions. Resolve forks, so it is for a single-threaded program
// such as zarnu-ctl.
#ifndef ZARNU_CTL_RESOLVE_H_
#define ZARNU_CTL_RESOLVE_H_

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace ctl {

using Clock = std::chrono::steady_clock;

// When a whole exchange must be over; the span is kept for error texts.
struct Deadline {
  Clock::time_point at;
  std::chrono::milliseconds span;

  static Deadline After(std::chrono::milliseconds span) { return {Clock::now() + span, span}; }
  // What is left of it for poll(2): never negative.
  int MillisecondsLeft() const;
};

// "WHAT: no answer within 5 s", or "... within 500 ms" for a part of a second.
base::Error NoAnswerWithin(const std::string& what, std::chrono::milliseconds span);

// The first IPv4 address of `host`. Errors read "resolve pc.lan: no answer
// within 200 ms" or "resolve pc.lan: name or service not known", or for a
// name with IPv6 addresses alone "resolve pc.lan: IPv4 only: the name has
// IPv6 addresses alone".
base::Result<in_addr> Resolve(std::string_view host, const Deadline& deadline);

}  // namespace ctl

#endif  // ZARNU_CTL_RESOLVE_H_
