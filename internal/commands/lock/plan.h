// The lock sequence's decision apart from its acting: which step and method
// take the lock for what is known of a session, and how the record reads.
//
// The sequence (sequence.h) acts: it runs each row and step and learns from
// exit statuses, and reads its confirmation with JudgeLock; its records
// are the texts of StepRecord and OutcomeRecord (the tests hold them
// together: a log call's message stays a literal for the records' table).
// `zarnu-ctl doctor` predicts without acting:
// PredictLock applies the same step order, the same table and the same
// judgement to facts read beforehand (the table's programs installed, the
// names owned on the session's bus, logind Lock listeners of the user,
// whether xscreensaver answers on the display that bus's environment
// names, as it would to the user unit, whose /tmp is its own). A row is
// taken to answer when its program is installed and the screen saver it
// calls owns its name, or, for xdg-screensaver, xscreensaver answers on
// the display (plan.cpp says which it calls); and a screen saver on the
// bus to show the lock when asked GetActive. The prediction cannot see a
// program or screen saver that fails for reasons of its own (a stand-in
// that owns a name and refuses to lock).
//
// Plain values and pure functions; safe from any thread.
#ifndef ZARNU_COMMANDS_LOCK_PLAN_H_
#define ZARNU_COMMANDS_LOCK_PLAN_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/lock/confirm.h"
#include "internal/commands/lock/methods.h"
#include "internal/commands/lock/session.h"

namespace commands {

// The sequence's steps, in order (sequence.h).
enum class LockStep { kOwnBus, kUserBus, kSession, kAllSessions, kNone };

// The INFO record a step writes when it took the lock: "lock: screen
// locked", "... via direct dbus", "... via loginctl", "... via loginctl (no
// session id)"; empty for kNone.
std::string_view StepRecord(LockStep step);

// "confirmed", "not confirmed" or "confirmation unavailable".
std::string_view OutcomeName(LockOutcome outcome);

// The WARN record that follows a lock the step could not prove: "...
// not confirmed", "... confirmation unavailable"; empty for confirmed.
std::string_view OutcomeRecord(LockOutcome outcome);

// What the confirmation saw: a sign of the lock (a listener that hears the
// session's Lock, LockedHint yes, a screen saver active), or, when it found
// none, why a place that would answer could not be read (empty: none).
struct LockSigns {
  bool seen = false;
  std::string unreadable;
};

// confirmed when seen; else unavailable when something was unreadable;
// else not confirmed.
LockOutcome JudgeLock(const LockSigns& signs);

// A session bus as read beforehand.
struct BusFacts {
  bool reachable = false;          // there is a bus to ask
  std::set<std::string> installed;  // the table's programs found in PATH
  // The names owned there; nullopt when they could not be listed, and why.
  std::optional<std::vector<std::string>> names;
  std::string unreadable;
  // The names the bus can start on demand (a lock call starts them).
  std::vector<std::string> activatable;
  // The table's screen savers on the bus whose object says it has no Lock
  // or refuses GetActive: a power manager or a settings daemon's proxy may
  // own org.freedesktop.ScreenSaver for Inhibit alone.
  std::vector<std::string> lockless;
  // xscreensaver answers on the display of the bus's environment: its
  // `xscreensaver-command -version` names it, as xdg-screensaver asks.
  bool xscreensaver = false;
};

// Whether a program of the session's user hears its Lock on the system
// bus; nullopt with `unreadable` set when the rules could not be listed.
struct ListenerFacts {
  std::optional<bool> heard;
  std::string unreadable;
};

struct LockFacts {
  BusFacts own_bus;            // reachable: DBUS_SESSION_BUS_ADDRESS is set
  LoginSession session;        // discovery's answer; empty when none
  BusFacts user_bus;           // that user's bus
  ListenerFacts listeners;     // of that session, or of every seat's
  // loginctl answers: logind lists its sessions; else discovery's error.
  bool loginctl = true;
  std::string session_error;   // why discovery found no session
};

struct LockPrediction {
  LockStep step = LockStep::kNone;
  std::string method;  // the row's name, or "loginctl"; empty for kNone
  LockOutcome outcome = LockOutcome::kNotConfirmed;
  std::string reason;  // unavailable: what could not be read
  // xdg-screensaver would hand the lock to xscreensaver, whose lock shows
  // the service no sign.
  bool through_xscreensaver = false;
};

// The first row of the table that would answer on `bus`, or null.
const dbusMethod* RowThatAnswers(const BusFacts& bus);

// The step, the method and the record a lock would have now.
LockPrediction PredictLock(const LockFacts& facts);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_PLAN_H_
