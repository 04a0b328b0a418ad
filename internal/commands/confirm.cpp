/*
 * Finds out whether a requested lock took effect, by looking in several places until one says yes
 * or the time is up. checkLock builds a confirmation and calls run(), which settles the sessions,
 * asks once who listens for the Lock signal, lists the screen savers once, and then polls
 * LockedHint and GetActive. The steps share sessions_, owned_ and reason_. A reason_ left by an
 * early step doesn't stop the polling, but turns a final no into unavailable.
 */
#include "internal/commands/confirm.h"

#include <thread>

#include "internal/commands/busreply.h"
#include "internal/commands/listeners.h"
#include "internal/commands/runner.h"
#include "internal/commands/session.h"

namespace commands {

namespace {

using std::chrono::milliseconds;
using timePoint = std::chrono::steady_clock::time_point;

// The three parts are kept apart because they need not agree: org.kde.screensaver answers at
// /ScreenSaver under the interface org.freedesktop.ScreenSaver.
struct screenSaver {
  const char* name;
  const char* path;
  const char* iface;
};

// The screen savers that answer GetActive, by the name they own.
constexpr screenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
    {"org.kde.screensaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
};

// Good for one run(): the find steps append to the lists. It holds references, so the attempt and
// the clock must outlive it.
class confirmation {
 public:
  confirmation(const lockAttempt& attempt, const confirmClock& clock)
      : attempt_(attempt), clock_(clock), deadline_(clock.now() + kConfirmWithin) {}

  lockCheck run() {
    findSessions();
    // A reason_ at this point means the sessions could not be listed, so there is nobody to match
    // listeners against.
    if (attempt_.viaLogind && reason_.empty()) {
      base::Result<bool> heard = lockListened(sessions_, probeDeadline());
      if (heard.ok() && heard.value()) return {lockOutcome::confirmed, ""};
      // Kept for the end only; LockedHint or a screen saver may still confirm the lock.
      if (!heard.ok()) reason_ = heard.error().text();
    }
    findScreenSavers();
    // Looking comes before the time check, so there is one round even with no time left, and one
    // more after the last pause.
    while (true) {
      if (lockedHint() || screenSaverActive()) return {lockOutcome::confirmed, ""};
      if (left() <= milliseconds(0)) break;
      // The last pause is cut to the time left: with 30 ms to go it sleeps 30, not 50.
      clock_.sleep(std::min(kConfirmPollEvery, left()));
    }
    if (!reason_.empty()) return {lockOutcome::unavailable, reason_};
    return {lockOutcome::notConfirmed, ""};
  }

 private:
  // Rounds toward zero, so a last fraction of a millisecond counts as no time left.
  milliseconds left() const {
    return std::chrono::duration_cast<milliseconds>(deadline_ - clock_.now());
  }

  // Where a probe's child is killed: the time left, on the real clock.
  timePoint probeDeadline() const { return std::chrono::steady_clock::now() + left(); }

  // The session the step named; after `loginctl lock-sessions` with none
  // known, those someone sits at, whose users' listeners count.
  void findSessions() {
    if (!attempt_.sessionID.empty()) {
      sessions_.push_back({attempt_.sessionID, attempt_.uid});
      return;
    }
    if (!attempt_.viaLogind) return;
    base::Result<std::vector<loginSession>> seated = activeSeatSessions(probeDeadline());
    if (seated.ok()) {
      sessions_ = seated.value();
    } else {
      reason_ = seated.error().text();
    }
  }

  // busctl on the session's bus, as its user, with no bus activation: a
  // probe must not start a screen saver.
  base::Result<std::string> userBus(const std::vector<std::string>& args) const {
    // Taken once, so that busctl's own timeout and the kill of the child rest on the same moment.
    timePoint deadline = probeDeadline();
    std::vector<std::string> argv = {"--user", busctlTimeout(deadline), "--auto-start=no", "call"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProbe({"busctl", argv, deadline, &attempt_.busEnv, attempt_.busUser});
  }

  // After xdg-screensaver, the screen savers are where the answer is.
  void findScreenSavers() {
    if (attempt_.busEnv.empty()) return;
    base::Result<std::string> reply = userBus({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListNames"});
    std::optional<std::vector<std::string>> names;
    if (reply.ok()) names = busStrings(reply.value());
    if (!names) {
      // For a logind step the session's bus is only an extra place to look, so its failure is not
      // reported and an earlier reason_ stays.
      if (!attempt_.viaLogind) {
        reason_ = reply.ok() ? "list bus names: unreadable reply"
                             : base::Error::Wrap("list bus names", reply.error()).text();
      }
      return;
    }
    for (const screenSaver& saver : kScreenSavers) {
      for (const std::string& name : *names) {
        if (name == saver.name) owned_.push_back(&saver);
      }
    }
  }

  bool lockedHint() const {
    for (const loginSession& session : sessions_) {
      base::Result<std::string> shown = runProbe(
          {"loginctl", {"show-session", session.sessionID, "-p", "LockedHint"}, probeDeadline()});
      // A failed query is the same as no for this round; the next round asks again.
      if (shown.ok() && parseProperties(shown.value())["LockedHint"] == "yes") return true;
    }
    return false;
  }

  bool screenSaverActive() const {
    for (const screenSaver* saver : owned_) {
      base::Result<std::string> reply = userBus({saver->name, saver->path, saver->iface, "GetActive"});
      // An unreadable reply gives nullopt, which does not equal true.
      if (reply.ok() && busBool(reply.value()) == true) return true;
    }
    return false;
  }

  const lockAttempt& attempt_;
  const confirmClock& clock_;
  const timePoint deadline_;
  std::vector<loginSession> sessions_;
  // Points into kScreenSavers, which lives as long as the program.
  std::vector<const screenSaver*> owned_;
  std::string reason_;  // why a place that would answer could not be read
};

}  // namespace

confirmClock steadyClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

// Any name but this one, an unknown one included, is taken as proof.
bool methodProvesLock(const std::string& method) { return method != "xdg-screensaver"; }

lockCheck checkLock(const lockAttempt& attempt, const confirmClock& clock) {
  return confirmation(attempt, clock).run();
}

}  // namespace commands
