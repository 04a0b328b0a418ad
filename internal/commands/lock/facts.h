// Reading, without locking, the facts the lock sequence would meet now
// (plan.h): the table's programs in PATH, the names owned (and those the
// bus can start) on the service's own session bus and on the session
// user's bus, whether xscreensaver answers on the display each bus's
// environment names, and who listens for that session's Lock on the system
// bus. The readers are the sequence's own: session discovery, AttemptFor
// (as the session's user when root) and the confirmation's busctl calls,
// which never start a service on a bus; xscreensaver is asked with the
// environment and as the user the lock's xdg-screensaver would run with,
// and with the user unit's /tmp of its own: an X authority file there is
// out of the lock's reach.
//
// Runs child programs one at a time in the calling thread, each killed at
// the deadline; no shared state.
#ifndef ZARNU_COMMANDS_LOCK_FACTS_H_
#define ZARNU_COMMANDS_LOCK_FACTS_H_

#include <chrono>
#include <string>
#include <vector>

#include "internal/commands/lock/plan.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

// The bus that env names, as `as` (null: the caller) reaches it.
BusFacts ReadBus(const std::vector<std::string>& env, const UserIdentity* as,
                 std::chrono::steady_clock::time_point deadline);

// Everything PredictLock takes, for the session discovery finds now.
LockFacts ReadLockFacts(std::chrono::steady_clock::time_point deadline);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_FACTS_H_
