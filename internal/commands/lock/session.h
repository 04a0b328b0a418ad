// Graphical session discovery: the first active graphical login session, as
// the login manager's `loginctl` lists it; and, for the lock check, the
// sessions someone sits at.
//
// Each loginctl run uses the service's PATH and environment; its standard
// output is parsed and its standard error dropped. Details of the search go
// to DEBUG records only. Runs child programs one at a time in the calling
// thread; no shared state.
#ifndef ZARNU_COMMANDS_LOCK_SESSION_H_
#define ZARNU_COMMANDS_LOCK_SESSION_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace commands {

// A login session: the one value discovery finds, the lock sequence names
// and the confirmation looks at. Empty texts: not known.
struct LoginSession {
  std::string username;   // the session's "Name": a login name
  std::string uid;        // the session's "User": a numeric user ID, as text
  std::string sessionID;  // the first column of the session list
  std::string type;       // "x11", "wayland", "mir", ...
};

// Of the list lines with at least three fields (SESSION UID USER; seat and
// tty may be missing), the first session whose State is "active" or
// "online", whose Type is "x11", "wayland" or "mir", and whose Name and User
// are set. Errors: "loginctl list-sessions: CAUSE" or "no active graphical
// session found".
base::Result<LoginSession> activeGraphicalSession();

// Every session that passes those tests, in the list's order (the first is
// activeGraphicalSession's); the same loginctl runs, the same records.
base::Result<std::vector<LoginSession>> ActiveGraphicalSessions();

// The sessions someone sits at (ID and user only): State "active", a Seat,
// a User; the text
// logins of other users (SSH) have no seat. `loginctl lock-sessions` locks
// these along with every other. Each loginctl run is killed at deadline.
base::Result<std::vector<LoginSession>> ActiveSeatSessions(
    std::chrono::steady_clock::time_point deadline);

// KEY=value lines, each side trimmed, cut at the first "="; lines without
// "=" are skipped and a later key replaces an earlier one.
std::map<std::string, std::string> parseProperties(std::string_view output);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_SESSION_H_
