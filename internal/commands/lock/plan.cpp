#include "internal/commands/lock/plan.h"

#include <algorithm>

namespace commands {

namespace {

bool Owns(const BusFacts& bus, const std::string& name) {
  return bus.names && std::find(bus.names->begin(), bus.names->end(), name) != bus.names->end();
}

bool Among(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether a lock sent to the screen saver would take: it owns its name and
// has a Lock, or, where the bus would start a stand-in for it, what the
// stand-in locks through is there (then whoever owns the name now).
bool Locks(const BusFacts& bus, const ScreenSaver& saver) {
  if (!saver.locks_through.empty() && Among(bus.activatable, saver.bus_name)) {
    return Owns(bus, saver.locks_through);
  }
  return Owns(bus, saver.bus_name) && !Among(bus.lockless, saver.bus_name);
}

// Whether one of these screen savers would show a lock.
bool AnyLocks(const BusFacts& bus, const std::vector<ScreenSaver>& savers) {
  for (const ScreenSaver& saver : savers) {
    if (Locks(bus, saver)) return true;
  }
  return false;
}

// The confirmation after a row that proves nothing: the table's screen
// savers on that bus, taken to answer GetActive true once asked to lock.
LockSigns SignsOnBus(const BusFacts& bus) {
  LockSigns signs;
  signs.seen = AnyLocks(bus, TableScreenSavers());
  if (!bus.names) {
    signs.unreadable = bus.unreadable.empty() ? "list bus names: unreadable reply" : bus.unreadable;
  }
  return signs;
}

// The confirmation after a logind step: a listener first, then the screen
// savers of the session's bus (an unreadable list of names counts for
// nothing here, as the listeners are the sign asked for).
LockSigns SignsViaLogind(const ListenerFacts& listeners, const BusFacts& bus) {
  LockSigns signs;
  signs.seen = listeners.heard.value_or(false) || AnyLocks(bus, TableScreenSavers());
  if (!listeners.heard) signs.unreadable = listeners.unreadable;
  return signs;
}

// xdg-screensaver (xdg-utils 1.1 and 1.2 alike) sends the lock, unchecked,
// to the last of GNOME's, MATE's and Cinnamon's screen savers it finds on
// the bus.
bool ReachesBusSaver(const BusFacts& bus) {
  for (const char* name :
       {"org.gnome.ScreenSaver", "org.mate.ScreenSaver", "org.cinnamon.ScreenSaver"}) {
    if (Owns(bus, name)) return true;
  }
  return false;
}

LockPrediction ByRow(LockStep step, const dbusMethod& row, const BusFacts& bus) {
  if (row.proves_lock) return {step, row.name, LockOutcome::kConfirmed, ""};
  LockSigns signs = SignsOnBus(bus);
  LockPrediction p{step, row.name, JudgeLock(signs), signs.seen ? "" : signs.unreadable};
  // With none of those on the bus, xdg-screensaver has xscreensaver lock.
  p.through_xscreensaver = bus.xscreensaver && !ReachesBusSaver(bus);
  return p;
}

LockPrediction ByLogind(LockStep step, const LockFacts& facts, const BusFacts& bus) {
  LockSigns signs = SignsViaLogind(facts.listeners, bus);
  return {step, "loginctl", JudgeLock(signs), signs.seen ? "" : signs.unreadable};
}

}  // namespace

std::string_view StepRecord(LockStep step) {
  switch (step) {
    case LockStep::kOwnBus: return "lock: screen locked";
    case LockStep::kUserBus: return "lock: screen locked via direct dbus";
    case LockStep::kSession: return "lock: screen locked via loginctl";
    case LockStep::kAllSessions: return "lock: screen locked via loginctl (no session id)";
    case LockStep::kNone: break;
  }
  return "";
}

std::string_view OutcomeName(LockOutcome outcome) {
  switch (outcome) {
    case LockOutcome::kConfirmed: return "confirmed";
    case LockOutcome::kNotConfirmed: return "not confirmed";
    case LockOutcome::kUnavailable: return "confirmation unavailable";
  }
  return "not confirmed";
}

std::string_view OutcomeRecord(LockOutcome outcome) {
  switch (outcome) {
    case LockOutcome::kConfirmed: break;
    case LockOutcome::kNotConfirmed: return "lockSession: lock requested but not confirmed";
    case LockOutcome::kUnavailable:
      return "lockSession: lock requested but confirmation unavailable";
  }
  return "";
}

LockOutcome JudgeLock(const LockSigns& signs) {
  if (signs.seen) return LockOutcome::kConfirmed;
  if (!signs.unreadable.empty()) return LockOutcome::kUnavailable;
  return LockOutcome::kNotConfirmed;
}

namespace {

// Whether the row's program would exit 0 on the bus. A row that proves its
// lock calls its screen saver, which answers when it would lock (Locks).
// xdg-screensaver reaches a screen saver on the bus, or xscreensaver
// (xscreensaver-command -lock, which takes it where -version answered); on
// Xfce, LXQt and any other desktop it leaves the lock to the X server, and
// fails.
bool Answers(const dbusMethod& row, const BusFacts& bus) {
  if (bus.installed.count(row.bin) == 0) return false;
  if (row.proves_lock) return !row.screen_savers.empty() && Locks(bus, row.screen_savers.front());
  return ReachesBusSaver(bus) || bus.xscreensaver;
}

}  // namespace

const dbusMethod* RowThatAnswers(const BusFacts& bus) {
  if (!bus.reachable) return nullptr;
  for (const dbusMethod& row : dbusMethods) {
    if (Answers(row, bus)) return &row;
  }
  return nullptr;
}

LockPrediction PredictLock(const LockFacts& facts) {
  if (const dbusMethod* row = RowThatAnswers(facts.own_bus)) {
    return ByRow(LockStep::kOwnBus, *row, facts.own_bus);
  }
  const LoginSession& session = facts.session;
  const BusFacts none;
  const BusFacts& user_bus = session.uid.empty() ? none : facts.user_bus;
  if (const dbusMethod* row = RowThatAnswers(user_bus)) {
    return ByRow(LockStep::kUserBus, *row, user_bus);
  }
  if (!facts.loginctl) return {};
  if (!session.sessionID.empty()) return ByLogind(LockStep::kSession, facts, user_bus);
  return ByLogind(LockStep::kAllSessions, facts, none);
}

}  // namespace commands
