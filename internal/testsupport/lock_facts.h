// Test support: the facts of a lock (internal/commands/lock/plan.h) as the
// tables of the lock plan's and the doctor's tests write them. Header only,
// so that the test support library needs nothing of the lock's; plain
// values, safe from any thread.
#ifndef ZARNU_TESTSUPPORT_LOCK_FACTS_H_
#define ZARNU_TESTSUPPORT_LOCK_FACTS_H_

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/commands/lock/plan.h"

namespace testsupport {

// A user's wayland session 2 and the ways its Lock may be heard.
inline const commands::LoginSession kAlice{"alice", "1000", "2", "wayland"};
inline const commands::ListenerFacts kHeard{true, ""};
inline const commands::ListenerFacts kDeaf{false, ""};
inline const commands::ListenerFacts kRefused{std::nullopt,
                                              "list match rules: exit status 1: Access denied"};

// A bus with these programs installed, these names owned (nullopt: the
// names could not be listed), these the bus can start and these screen
// savers without a Lock.
inline commands::BusFacts LockBus(std::set<std::string> installed,
                                  std::optional<std::vector<std::string>> names,
                                  std::vector<std::string> activatable = {},
                                  std::vector<std::string> lockless = {}) {
  return {true, std::move(installed), std::move(names), "", std::move(activatable),
          std::move(lockless)};
}

// The facts of a lock, loginctl answering unless said otherwise.
inline commands::LockFacts LockFactsOf(commands::BusFacts own, commands::LoginSession session,
                                       commands::BusFacts user, commands::ListenerFacts listeners,
                                       bool loginctl = true, std::string session_error = "") {
  return {std::move(own), std::move(session), std::move(user), std::move(listeners), loginctl,
          std::move(session_error)};
}

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_LOCK_FACTS_H_
