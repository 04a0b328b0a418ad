// Who on the system bus listens for logind's Lock signal.
//
// `loginctl lock-session` only makes logind send a Lock signal on the
// session's object; whatever locks (an idle daemon such as swayidle, a
// screen saver's logind helper) has asked the bus for that signal with a
// match rule. On dbus-daemon root may list every connection's rules
// (org.freedesktop.DBus.Debug.Stats.GetAllMatchRules), so a rule that
// hears the signal shows that something in the session takes such a lock;
// dbus-daemon refuses every other caller, and dbus-broker refuses everyone.
//
// The rule logic is pure; LockListened runs busctl (busctl.h), one program
// at a time in the calling thread.
#ifndef ZARNU_COMMANDS_LOCK_LISTENERS_H_
#define ZARNU_COMMANDS_LOCK_LISTENERS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/commands/lock/session.h"

namespace commands {

// logind's object for a session: "2" -> /org/freedesktop/login1/session/_32
// (every byte but a letter, or a digit after the first byte, as _xx).
std::string SessionObjectPath(std::string_view session_id);

// A match rule's key=value pairs ('quoted' values unquoted, \' outside
// quotes an apostrophe); nullopt when the rule is not well formed.
std::optional<std::map<std::string, std::string>> ParseMatchRule(std::string_view rule);

// Whether a connection with this rule receives the Lock signal that logind
// sends on session_path (empty: on some session's object). A rule must name
// the Lock member: catch-all rules hear everything and tell nothing, and
// those that name only logind's Session interface belong to GNOME Shell,
// which locks on Lock only under GDM, and cinnamon-screensaver, whose
// GetActive tells anyway.
bool HearsLock(std::string_view rule, std::string_view session_path);

// Whether, for one of `sessions`, a connection of that session's user on
// the system bus hears that session's Lock signal. The user must match:
// anyone may add a rule, and another user's listener locks nothing here.
// Each busctl call is bounded by `deadline`. Fails, saying why, when the
// rules can't be listed (the service is not root, the bus is dbus-broker,
// busctl is missing) or the deadline passed first.
base::Result<bool> LockListened(const std::vector<LoginSession>& sessions,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_LISTENERS_H_
