/*
 * Sends the wake packet in rounds until the right machine answers or the time runs out.
 * WakeAndWait builds the packet once, then gives AnsweredAs what is left of each round. Both write
 * to one WakeOutcome, so a failed query or a wrong MAC is noted there and the rounds go on, while
 * a failed send returns at once.
 */
#include "ctl/wake_wait.h"

#include <algorithm>
#include <thread>

#include "ctl/client.h"
#include "ctl/wire.h"
#include "internal/network/interfaces.h"

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// One query; true when HOST answered as `mac`.
bool AnsweredAs(const WakeWait& wait, std::chrono::milliseconds limit, WakeOutcome& outcome) {
  base::Result<Answer> answer = Query(wait.host, wait.query_port, EncodeQuery(), limit);
  if (!answer.ok()) {
    outcome.last_error = answer.error();
    return false;
  }
  base::Result<Identity> identity = DecodeIdentity(answer.value().bytes);
  if (!identity.ok()) {
    outcome.last_error = identity.error();
    return false;
  }
  // Both MACs are normalized first, as the user and the companion may write the same one
  // differently.
  if (network::NormalizeMac(identity.value().mac_address) == network::NormalizeMac(wait.mac)) return true;
  outcome.other_mac = identity.value().mac_address;
  return false;
}

}  // namespace

base::Result<WakeOutcome> WakeAndWait(const WakeWait& wait) {
  const std::string packet = EncodeMagicPacket(wait.mac);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + wait.timeout;
  WakeOutcome outcome;
  // Rounds are counted from start, so delays do not add up: a 2500 ms timeout gives rounds at 0,
  // 1000 and 2000, the last cut to 500 ms. A zero timeout sends nothing.
  for (Clock::time_point round = start; round < deadline; round += kWakeRound) {
    base::Result<sockaddr_in> sent = SendDatagram(wait.destination, wait.wake_port, packet);
    if (!sent.ok()) return sent.error();
    ++outcome.packets;
    Clock::time_point round_end = std::min(round + kWakeRound, deadline);
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(round_end - Clock::now());
    // A slow send can use up the round and leave a limit of zero or less; the query still gets 1
    // ms.
    if (AnsweredAs(wait, std::max(limit, std::chrono::milliseconds(1)), outcome)) {
      outcome.answered = true;
      outcome.took = Since(start);
      return outcome;
    }
    std::this_thread::sleep_until(round_end);
  }
  outcome.took = Since(start);
  return outcome;
}

}  // namespace ctl
