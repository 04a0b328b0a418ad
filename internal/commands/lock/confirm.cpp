#include "internal/commands/lock/confirm.h"

#include <thread>

#include "internal/commands/lock/bus_reply.h"
#include "internal/commands/lock/busctl.h"
#include "internal/commands/lock/listeners.h"
#include "internal/commands/lock/methods.h"
#include "internal/commands/lock/plan.h"
#include "internal/commands/lock/session.h"
#include "internal/commands/runner/runner.h"

namespace commands {

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Confirmation {
 public:
  Confirmation(const LockAttempt& attempt, const ConfirmClock& clock)
      : attempt_(attempt), clock_(clock), deadline_(clock.now() + kConfirmWithin) {}

  LockCheck Run() {
    // Braces: Look() runs first, and sets reason_.
    LockSigns signs{Look(), reason_};
    LockOutcome outcome = JudgeLock(signs);
    return {outcome, outcome == LockOutcome::kUnavailable ? reason_ : ""};
  }

 private:
  // Whether a sign of the lock showed within the bound.
  bool Look() {
    FindSessions();
    if (attempt_.via_logind && reason_.empty()) {
      base::Result<bool> heard = LockListened(sessions_, ProbeDeadline());
      if (heard.ok() && heard.value()) return true;
      if (!heard.ok()) reason_ = heard.error().text();
    }
    FindScreenSavers();
    while (true) {
      if (LockedHint() || ScreenSaverActive()) return true;
      if (Left() <= milliseconds(0)) return false;
      clock_.sleep(std::min(kConfirmPollEvery, Left()));
    }
  }

  milliseconds Left() const {
    return std::chrono::duration_cast<milliseconds>(deadline_ - clock_.now());
  }

  // Where a probe's child is killed: the time left, on the real clock.
  TimePoint ProbeDeadline() const { return std::chrono::steady_clock::now() + Left(); }

  // The session the step named; after `loginctl lock-sessions` with none
  // known, those someone sits at, whose users' listeners count.
  void FindSessions() {
    if (!attempt_.session.sessionID.empty()) {
      sessions_.push_back(attempt_.session);
      return;
    }
    if (!attempt_.via_logind) return;
    base::Result<std::vector<LoginSession>> seated = ActiveSeatSessions(ProbeDeadline());
    if (seated.ok()) {
      sessions_ = seated.value();
    } else {
      reason_ = seated.error().text();
    }
  }

  // A call on the session's bus, as its user.
  base::Result<std::string> UserBus(const std::string& dest, const std::string& path,
                                    const std::string& iface, const std::string& member) const {
    return CallBusctl({Bus::kUser, dest, path, iface, member, {}, ProbeDeadline(),
                       &attempt_.bus_env, attempt_.BusUser()});
  }

  // The table's screen savers that own their name on the session's bus:
  // after xdg-screensaver, they are where the answer is.
  void FindScreenSavers() {
    if (attempt_.bus_env.empty()) return;
    base::Result<std::string> reply = UserBus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListNames");
    std::optional<std::vector<std::string>> names;
    if (reply.ok()) names = BusStrings(reply.value());
    if (!names) {
      if (!attempt_.via_logind) {
        reason_ = reply.ok() ? "list bus names: unreadable reply"
                             : base::Error::Wrap("list bus names", reply.error()).text();
      }
      return;
    }
    for (const ScreenSaver& saver : TableScreenSavers()) {
      for (const std::string& name : *names) {
        if (name == saver.bus_name) owned_.push_back(saver);
      }
    }
  }

  bool LockedHint() const {
    for (const LoginSession& session : sessions_) {
      base::Result<std::string> shown =
          RunCommand({.name = "loginctl",
                      .args = {"show-session", session.sessionID, "-p", "LockedHint"},
                      .output = Output::kExplaining,
                      .deadline = ProbeDeadline()});
      if (shown.ok() && parseProperties(shown.value())["LockedHint"] == "yes") return true;
    }
    return false;
  }

  bool ScreenSaverActive() const {
    for (const ScreenSaver& saver : owned_) {
      base::Result<std::string> reply =
          UserBus(saver.bus_name, saver.path, saver.iface, "GetActive");
      if (reply.ok() && BusBool(reply.value()) == true) return true;
    }
    return false;
  }

  const LockAttempt& attempt_;
  const ConfirmClock& clock_;
  const TimePoint deadline_;
  std::vector<LoginSession> sessions_;
  std::vector<ScreenSaver> owned_;
  std::string reason_;  // why a place that would answer could not be read
};

}  // namespace

ConfirmClock SteadyClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

LockCheck CheckLock(const LockAttempt& attempt, const ConfirmClock& clock) {
  return Confirmation(attempt, clock).Run();
}

}  // namespace commands
