// The scan: one device query to each of many IPv4 addresses, many at once.
//
// Scan keeps at most `window` exchanges in flight, each a non-blocking TCP
// connection watched by one epoll set, and gives each address its own
// deadline of `timeout` from its start for connect and answer together. A
// silent address thus holds its slot for `timeout` at most and never the
// others, and the whole scan takes about ceil(addresses / window) x timeout
// when nothing answers, less when something does. Besides, of the addresses
// that `paced` picks (those the kernel must find on a link), it starts at
// most `pace` within any `pace_span`, which stretches a scan of more than
// `pace` such addresses to at least (ceil(addresses / pace) - 1) x pace_span.
// Others (routed, local) go at the window's speed.
//
// An address whose connection never comes up (refused, unreachable, no
// answer to the connect) is no companion and is not reported. Every address
// that took the connection is reported once, through `report`, in the order
// of `addresses` (ascending, for a scan), as soon as it and every address
// before it are done: with the answer's raw bytes, or with why there is none
// (reset, closed without answering, no answer in time, too long).
//
// CheckRoute tells, before a scan, whether it can reach a network at all.
//
// FitWindow sizes the window to the descriptors the process may still open,
// after raising its open-file limit to the hard limit.
//
// Scan returns an error only when it cannot go on at all (no epoll set, no
// socket: descriptors used up); what was reported before stands. Otherwise
// it returns how many addresses, from the first, are done and reported: all
// of them, or fewer when `stop_fd` became readable (the user's interrupt). Owns every
// socket it opens and closes each before it returns. One thread per call;
// calls share nothing.
#ifndef ZARNU_CTL_SCAN_H_
#define ZARNU_CTL_SCAN_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/targets.h"
#include "internal/base/error.h"

namespace ctl {

// Enough for a /24 in one round; fewer when the open-file limit is low.
inline constexpr size_t kScanWindow = 256;
// Descriptors a scan needs besides its window: the epoll set and the route
// lookup's socket.
inline constexpr size_t kScanSpareDescriptors = 2;

// The kernel resolves a new address on the link for about 3 s (three probes
// a second apart) and keeps it meanwhile in one table of neighbours, 1024
// entries by default and shared by every namespace of the machine. When the
// table is full it drops the connect without a word, and a companion goes
// unseen; a window alone refills it every `timeout`. Half the table in any
// such span leaves the rest to the machine.
inline constexpr size_t kScanPace = 512;
inline constexpr std::chrono::milliseconds kScanPaceSpan{3000};

struct ScanReply {
  uint32_t address = 0;  // host byte order
  std::string answer;    // the bytes received, when error is ok
  base::Error error;     // "read from 10.0.0.5:20388: connection reset by peer"
};

struct ScanSettings {
  uint16_t port = 0;
  std::chrono::milliseconds timeout{0};
  size_t window = kScanWindow;
  size_t pace = kScanPace;
  std::chrono::milliseconds pace_span = kScanPaceSpan;
  // Whether an address counts against the pace; every one does when empty.
  std::function<bool(uint32_t)> paced;
  // When readable, the scan stops where it stands; none when negative.
  int stop_fd = -1;
};

// The window for `wanted` slots when the soft limit is `limit` and `open`
// descriptors below it are in use; an error when not even one slot fits.
base::Result<size_t> WindowWithin(uint64_t limit, size_t open, size_t wanted);

// WindowWithin for this process, its limit raised first.
base::Result<size_t> FitWindow(size_t wanted);

// Whether this machine has a route to `network` at all: connecting a UDP
// socket makes the kernel look the route up and sends nothing. Errors read
// "scan 192.0.2.0/24: network is unreachable".
base::Error CheckRoute(const Ipv4Network& network);

base::Result<size_t> Scan(const std::vector<uint32_t>& addresses, const ScanSettings& settings,
                          std::string_view query, const std::function<void(const ScanReply&)>& report);

}  // namespace ctl

#endif  // ZARNU_CTL_SCAN_H_
