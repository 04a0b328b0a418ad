// Who on the system bus listens for logind's Lock signal.
//
// `loginctl lock-session` only makes logind send a Lock signal on the
// session's object; whatever locks (an idle daemon such as swayidle, a
// screen saver's logind helper) has asked the bus for that signal with a
// match rule. Root may list every connection's rules (dbus-daemon's
// org.freedesktop.DBus.Debug.Stats.GetAllMatchRules), so a rule that
// hears the signal shows that something in the session takes such a lock.
//
// The rule logic is pure; lockListened runs busctl through the runner, one
// program at a time in the calling thread.
#ifndef ZARNU_COMMANDS_LISTENERS_H_
#define ZARNU_COMMANDS_LISTENERS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace commands {

// busctl's option for waiting at most `wait` (at least 1 ms) for a reply.
std::string busctlTimeout(std::chrono::milliseconds wait);

// logind's object for a session: "2" -> /org/freedesktop/login1/session/_32
// (every byte but a letter, or a digit after the first byte, as _xx).
std::string sessionObjectPath(std::string_view sessionID);

// A match rule's key=value pairs ('quoted' values unquoted, \' outside
// quotes an apostrophe); nullopt when the rule is not well formed.
std::optional<std::map<std::string, std::string>> parseMatchRule(std::string_view rule);

// Whether a connection with this rule receives the Lock signal that logind
// sends on sessionPath (empty: on some session's object). A rule must name
// the Lock member or logind's Session interface: catch-all rules hear
// everything and tell nothing.
bool hearsLock(std::string_view rule, std::string_view sessionPath);

// Whether a connection of uid on the system bus (any connection when uid
// is empty) hears the Lock signal of the session (of any session when
// sessionID is empty). The user must match: anyone may add a rule, and
// another user's listener locks nothing here. Each busctl call waits at
// most `wait`. Fails when the rules can't be listed (the service
// is not root, the bus is not dbus-daemon, busctl is missing).
base::Result<bool> lockListened(const std::string& sessionID, const std::string& uid,
                                std::chrono::milliseconds wait);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LISTENERS_H_
