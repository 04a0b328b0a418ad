// The screen lock sequence: from the most direct route to the most general,
// stopping at the first that works.
//
//   1. the service's own session bus, when DBUS_SESSION_BUS_ADDRESS is set;
//   2. the active graphical session from loginctl (a WARN record when none);
//   3. that user's session bus at /run/user/UID/bus;
//   4. `loginctl lock-session ID`;
//   5. `loginctl lock-sessions`, every session.
//
// A user's session bus refuses every other user, root included, so when the
// service runs as root the programs of step 3 run as the session's user.
// After a step whose success proves no lock (4, 5, or the xdg-screensaver
// method) a WARN record follows when nothing confirms it, or when the check
// could not look (confirm.h).
// dbusMethods is a constant table. Runs child programs one at a time in the
// calling thread (the UDP receiver); no other shared state.
#ifndef ZARNU_COMMANDS_LOCK_H_
#define ZARNU_COMMANDS_LOCK_H_

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/confirm.h"
#include "internal/commands/spawn.h"

namespace commands {

struct dbusMethod {
  std::string name;  // reported in the log
  std::string bin;   // looked up in PATH
  std::vector<std::string> args;
};

// Tried in this order.
extern const std::vector<dbusMethod> dbusMethods;

// Runs each method with exactly env (as `as` when given) until one exits 0;
// returns its name, or "all D-Bus methods failed".
base::Result<std::string> tryDBusMethods(const std::vector<std::string>& env,
                                         const userIdentity* as = nullptr);

// The two variables that lead a program to uid's session bus.
std::vector<std::string> userSessionEnv(const std::string& uid);

// The identity of a numeric user ID given as text: its primary group and
// supplementary groups from the user database, or the uid as gid and no
// supplementary groups when the database has no such user.
base::Result<userIdentity> lookupUser(const std::string& uid);

// Ok when a step locked; else "could not lock session: all methods failed".
// The clock bounds the check after a step that can't tell (confirm.h).
base::Error lockSession(const confirmClock& clock = steadyClock());

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_H_
