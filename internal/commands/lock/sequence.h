// The screen lock sequence: from the most direct route to the most general,
// stopping at the first that works.
//
//   1. the service's own session bus, when DBUS_SESSION_BUS_ADDRESS is set;
//   2. the active graphical session from loginctl (a WARN record when none);
//   3. that user's session bus at /run/user/UID/bus;
//   4. `loginctl lock-session ID`;
//   5. `loginctl lock-sessions`, every session.
//
// Steps 1 and 3 run the rows of the lock-method table (methods.h) in order.
// A user's session bus refuses every other user, root included, so when the
// service runs as root the programs of step 3 run as the session's user.
// After a step whose success proves no lock (4, 5, or a row that says so) a
// WARN record follows when nothing confirms it, or when the check could not
// look (confirm.h).
// Runs child programs one at a time in the calling thread (the UDP
// receiver); no shared state but the constant table.
#ifndef ZARNU_COMMANDS_LOCK_SEQUENCE_H_
#define ZARNU_COMMANDS_LOCK_SEQUENCE_H_

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/lock/confirm.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

// Runs each row of dbusMethods with exactly env (as `as` when given) until
// one exits 0; returns its name, or "all D-Bus methods failed".
base::Result<std::string> tryDBusMethods(const std::vector<std::string>& env,
                                         const UserIdentity* as = nullptr);

// The two variables that lead a program to uid's session bus.
std::vector<std::string> userSessionEnv(const std::string& uid);

// What steps 3 to 5 ask for a session and where their confirmation looks:
// the session and its user's bus, reached as that user when the caller is
// root; no bus (empty bus_env) without the user's identity or uid.
LockAttempt AttemptFor(const LoginSession& session);

// Ok when a step locked; else "could not lock session: all methods failed".
// The clock bounds the check after a step that can't tell (confirm.h).
base::Error lockSession(const ConfirmClock& clock = SteadyClock());

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_SEQUENCE_H_
