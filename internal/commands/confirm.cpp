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

class confirmation {
 public:
  confirmation(const lockAttempt& attempt, const confirmClock& clock)
      : attempt_(attempt), clock_(clock), deadline_(clock.now() + kConfirmWithin) {}

  bool run() {
    if (attempt_.viaLogind) {
      base::Result<bool> heard = lockListened(attempt_.sessionID, attempt_.uid, left());
      if (heard.ok() && heard.value()) return true;
    }
    findScreenSavers();
    while (true) {
      if (lockedHint() || screenSaverActive()) return true;
      if (left() <= milliseconds(0)) return false;
      clock_.sleep(std::min(kConfirmPollEvery, left()));
    }
  }

 private:
  milliseconds left() const {
    return std::chrono::duration_cast<milliseconds>(deadline_ - clock_.now());
  }

  // busctl on the session's bus, as its user, with no bus activation: a
  // probe must not start a screen saver.
  base::Result<std::string> userBus(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"--user", busctlTimeout(left()), "--auto-start=no", "call"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runOutputWithEnv(attempt_.busEnv, "busctl", argv, attempt_.busUser);
  }

  void findScreenSavers() {
    if (attempt_.busEnv.empty()) return;
    base::Result<std::string> reply = userBus({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListNames"});
    if (!reply.ok()) return;
    std::optional<std::vector<std::string>> names = busStrings(reply.value());
    if (!names) return;
    for (const screenSaver& saver : kScreenSavers) {
      for (const std::string& name : *names) {
        if (name == saver.name) owned_.push_back(&saver);
      }
    }
  }

  bool lockedHint() const {
    if (attempt_.sessionID.empty()) return false;
    base::Result<std::string> shown =
        runOutput("loginctl", {"show-session", attempt_.sessionID, "-p", "LockedHint"});
    return shown.ok() && parseProperties(shown.value())["LockedHint"] == "yes";
  }

  bool screenSaverActive() const {
    for (const screenSaver* saver : owned_) {
      base::Result<std::string> reply = userBus({saver->name, saver->path, saver->iface, "GetActive"});
      if (reply.ok() && busBool(reply.value()) == true) return true;
    }
    return false;
  }

  const lockAttempt& attempt_;
  const confirmClock& clock_;
  const timePoint deadline_;
  std::vector<const screenSaver*> owned_;
};

}  // namespace

confirmClock steadyClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool methodProvesLock(const std::string& method) { return method != "xdg-screensaver"; }

bool lockConfirmed(const lockAttempt& attempt, const confirmClock& clock) {
  return confirmation(attempt, clock).run();
}

}  // namespace commands
