// wake --wait: the wake, end to end. Sends the magic packet, and again about
// once a second, until the machine at HOST answers the identity query with
// the MAC that was woken, or the time is up.
//
// Each round sends one packet and asks HOST once, for at most the rest of
// the round; a round that ends early (the query was refused at once) waits
// out its second, so packets never go faster than one a second and the
// rounds are bounded by the timeout. An answer with another MAC (another
// machine at that address, say one that took it over while this one slept)
// does not end the wait; the last one is reported.
//
// Single-threaded callers only (names are resolved in a child, client.h).
#ifndef ZARNU_CTL_WAKE_WAIT_H_
#define ZARNU_CTL_WAKE_WAIT_H_

#include <stdint.h>

#include <chrono>
#include <string>

#include "internal/base/error.h"

namespace ctl {

inline constexpr std::chrono::milliseconds kWakeRound{1000};

struct WakeWait {
  std::string mac;          // as the user wrote it; checked by IsValidMac
  std::string destination;  // where the magic packets go
  uint16_t wake_port = 0;
  std::string host;         // who must answer
  uint16_t query_port = 0;
  std::chrono::milliseconds timeout{0};
};

struct WakeOutcome {
  bool answered = false;
  std::chrono::milliseconds took{0};  // from the first packet to the answer
  int packets = 0;
  std::string other_mac;  // the last other MAC HOST answered with, if any
  base::Error last_error;  // the last failed query, if any
};

// An error only when a magic packet could not be sent at all.
base::Result<WakeOutcome> WakeAndWait(const WakeWait& wait);

}  // namespace ctl

#endif  // ZARNU_CTL_WAKE_WAIT_H_
