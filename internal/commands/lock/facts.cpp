#include "internal/commands/lock/facts.h"

#include <stdlib.h>

#include <algorithm>

#include "internal/commands/lock/bus_reply.h"
#include "internal/commands/lock/busctl.h"
#include "internal/commands/lock/listeners.h"
#include "internal/commands/lock/sequence.h"
#include "internal/commands/runner/runner.h"

namespace commands {

namespace {

// The listeners the confirmation would ask about: the session's user's,
// or, with no session known, those of every seat's user.
ListenerFacts ReadListeners(const LoginSession& session,
                            std::chrono::steady_clock::time_point deadline) {
  std::vector<LoginSession> sessions = {session};
  if (session.sessionID.empty()) {
    base::Result<std::vector<LoginSession>> seated = ActiveSeatSessions(deadline);
    if (!seated.ok()) return {std::nullopt, seated.error().text()};
    sessions = seated.value();
  }
  base::Result<bool> heard = LockListened(sessions, deadline);
  if (!heard.ok()) return {std::nullopt, heard.error().text()};
  return {heard.value(), ""};
}

// The table's screen savers among `names` whose object says it has no Lock,
// or refuses GetActive (read-only calls, as the confirmation's own).
std::vector<std::string> Lockless(const std::vector<std::string>& names,
                                  const std::vector<std::string>& env, const UserIdentity* as,
                                  std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> out;
  for (const ScreenSaver& saver : TableScreenSavers()) {
    if (std::find(names.begin(), names.end(), saver.bus_name) == names.end()) continue;
    base::Result<std::string> reply =
        CallBusctl({Bus::kUser, saver.bus_name, saver.path, "org.freedesktop.DBus.Introspectable",
                    "Introspect", {}, deadline, &env, as});
    std::optional<std::string> xml;
    if (reply.ok()) xml = BusString(reply.value());
    // A saver that can't say whether it is active is no full screen saver
    // either: the inhibit-only owners refuse GetActive.
    base::Result<std::string> active = CallBusctl(
        {Bus::kUser, saver.bus_name, saver.path, saver.iface, "GetActive", {}, deadline, &env, as});
    if ((xml && SaysNoLock(*xml, saver.iface)) || !active.ok()) out.push_back(saver.bus_name);
  }
  return out;
}

// env as the lock's programs have it in the user unit, whose /tmp is its
// own: an X authority file there (SDDM 0.21 writes it so) reads as empty.
std::vector<std::string> AsInTheUnit(std::vector<std::string> env) {
  for (std::string& entry : env) {
    if (entry.rfind("XAUTHORITY=/tmp/", 0) == 0) entry = "XAUTHORITY=/dev/null";
  }
  return env;
}

// Whether xscreensaver answers on the display env names, asked as
// xdg-screensaver asks before it looks at the bus.
bool XScreenSaverAnswers(const std::vector<std::string>& env, const UserIdentity* as,
                         std::chrono::steady_clock::time_point deadline) {
  // Without a display (the user's bus alone) it cannot answer.
  bool display = std::any_of(env.begin(), env.end(),
                             [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
  if (!display || !LookPath("xscreensaver-command").ok()) return false;
  std::vector<std::string> unit_env = AsInTheUnit(env);
  base::Result<std::string> version = RunCommand({.name = "xscreensaver-command",
                                                  .args = {"-version"},
                                                  .env = &unit_env,
                                                  .as = as,
                                                  .deadline = deadline});
  return version.ok() && version.value().find("XScreenSaver") != std::string::npos;
}

}  // namespace

BusFacts ReadBus(const std::vector<std::string>& env, const UserIdentity* as,
                 std::chrono::steady_clock::time_point deadline) {
  BusFacts bus;
  bus.reachable = true;
  for (const dbusMethod& row : dbusMethods) {
    if (LookPath(row.bin).ok()) bus.installed.insert(row.bin);
  }
  bus.xscreensaver = XScreenSaverAnswers(env, as, deadline);
  base::Result<std::string> reply =
      CallBusctl({Bus::kUser, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "ListNames", {}, deadline, &env, as});
  if (reply.ok()) bus.names = BusStrings(reply.value());
  if (!bus.names) {
    bus.unreadable = reply.ok() ? "list bus names: unreadable reply"
                                : base::Error::Wrap("list bus names", reply.error()).text();
    return bus;
  }
  base::Result<std::string> startable =
      CallBusctl({Bus::kUser, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "ListActivatableNames", {}, deadline, &env, as});
  std::optional<std::vector<std::string>> activatable;
  if (startable.ok()) activatable = BusStrings(startable.value());
  if (activatable) bus.activatable = *activatable;
  bus.lockless = Lockless(*bus.names, env, as, deadline);
  return bus;
}

LockFacts ReadLockFacts(std::chrono::steady_clock::time_point deadline) {
  LockFacts facts;
  const char* own_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (own_bus != nullptr && *own_bus != '\0') {
    facts.own_bus = ReadBus(InheritedEnvironment(), nullptr, deadline);
  }
  base::Result<LoginSession> found = activeGraphicalSession();
  if (found.ok()) {
    facts.session = found.value();
  } else {
    facts.session_error = found.error().text();
    // Discovery's only error of its own; any other means loginctl fails.
    facts.loginctl = facts.session_error == "no active graphical session found";
  }
  LockAttempt attempt = AttemptFor(facts.session);
  if (!attempt.bus_env.empty()) {
    facts.user_bus = ReadBus(attempt.bus_env, attempt.BusUser(), deadline);
  }
  facts.listeners = ReadListeners(facts.session, deadline);
  return facts;
}

}  // namespace commands
