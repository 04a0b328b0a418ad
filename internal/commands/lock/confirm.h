// Confirming a lock that a step could only ask for.
//
// Some steps succeed without knowing whether the screen locked: the two
// logind steps (logind sends its Lock signal and returns, whether or not
// anything in the session listens) and the rows of the lock-method table
// whose success proves no lock (methods.h: xdg-screensaver). After such a
// step the lock counts as confirmed when, within kConfirmWithin of it:
//   1. for a logind step, a program of the locked session's user hears that
//      session's Lock signal (listeners.h): the idle daemons and screen
//      saver helpers that lock on it do not all say so afterwards. With no
//      session known (`loginctl lock-sessions`), the sessions are those
//      someone sits at;
//   2. logind's LockedHint of such a session reads yes;
//   3. a screen saver of the table's rows, found on the session's bus,
//      answers GetActive with true.
// When nothing confirms, the check says whether it looked where the answer
// would be (not confirmed) or could not (unavailable, with the reason):
// the system bus refused to list its rules, busctl is missing, the user's
// bus did not answer.
//
// The whole check, every probe included, ends within kConfirmWithin: each
// probe is a child program run through the runner, one at a time in the
// calling thread (the UDP receiver), killed at the deadline. The clock is a
// seam for the tests. A LockAttempt is a plain value that owns all it holds.
#ifndef ZARNU_COMMANDS_LOCK_CONFIRM_H_
#define ZARNU_COMMANDS_LOCK_CONFIRM_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/commands/lock/session.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

constexpr std::chrono::milliseconds kConfirmWithin{750};
constexpr std::chrono::milliseconds kConfirmPollEvery{50};

// What a step asked for, and where to look for the lock.
struct LockAttempt {
  bool via_logind = false;  // the step asked logind
  // The session asked to lock; an empty sessionID: not known (or every
  // session), an empty uid: its user not known.
  LoginSession session;
  // Leads a program to the session's bus; empty: no bus to ask.
  std::vector<std::string> bus_env;
  // Who may talk on that bus; none: the service itself.
  std::optional<UserIdentity> bus_user;

  // bus_user as the runner takes it: null for the service itself.
  const UserIdentity* BusUser() const { return bus_user ? &*bus_user : nullptr; }
};

struct ConfirmClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

ConfirmClock SteadyClock();

enum class LockOutcome { kConfirmed, kNotConfirmed, kUnavailable };

struct LockCheck {
  LockOutcome outcome = LockOutcome::kNotConfirmed;
  std::string reason;  // unavailable: why the answer could not be read
};

// Whether anything took the lock the attempt asked for; gives up after
// kConfirmWithin by `clock`.
LockCheck CheckLock(const LockAttempt& attempt, const ConfirmClock& clock = SteadyClock());

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_CONFIRM_H_
