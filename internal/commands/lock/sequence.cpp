#include "internal/commands/lock/sequence.h"

#include <stdlib.h>
#include <unistd.h>

#include "internal/commands/lock/methods.h"
#include "internal/commands/lock/session.h"
#include "internal/commands/lock/user.h"
#include "internal/commands/runner/runner.h"
#include "internal/logging/logger.h"

namespace commands {

namespace {

// After a step whose success shows no lock: a WARN record when nothing
// took the lock within the bound, or when the check could not look.
void ConfirmOrWarn(const std::string& method, const LockAttempt& attempt,
                   const ConfirmClock& clock) {
  LockCheck check = CheckLock(attempt, clock);
  if (check.outcome == LockOutcome::kNotConfirmed) {
    logging::Warn("lockSession: lock requested but not confirmed",
                  {{"method", method}, {"session", attempt.session.sessionID}});
  } else if (check.outcome == LockOutcome::kUnavailable) {
    logging::Warn("lockSession: lock requested but confirmation unavailable",
                  {{"method", method},
                   {"session", attempt.session.sessionID},
                   {"reason", check.reason}});
  }
}

// Step 1: the methods with the service's own environment, as children
// inherit it.
bool LockedOnOwnBus(const ConfirmClock& clock) {
  const char* own_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (own_bus == nullptr || *own_bus == '\0') return false;
  LockAttempt attempt;
  attempt.bus_env = InheritedEnvironment();
  base::Result<std::string> method = tryDBusMethods(attempt.bus_env);
  if (!method.ok()) return false;
  logging::Info("lock: screen locked", {{"method", method.value()}});
  if (!MethodProvesLock(method.value())) ConfirmOrWarn(method.value(), attempt, clock);
  return true;
}

// Step 2: the session, or none after the WARN record.
LoginSession FindSession() {
  base::Result<LoginSession> found = activeGraphicalSession();
  if (found.ok()) return found.value();
  logging::Warn("lockSession: could not find graphical session", {{"err", found.error()}});
  return LoginSession();
}

// Step 3: the methods on the session user's own bus.
bool LockedOnUserBus(const LoginSession& session, const LockAttempt& attempt,
                     const ConfirmClock& clock) {
  if (attempt.bus_env.empty()) return false;
  base::Result<std::string> method = tryDBusMethods(attempt.bus_env, attempt.BusUser());
  if (!method.ok()) return false;
  logging::Info("lock: screen locked via direct dbus",
                {{"method", method.value()}, {"user", session.username}});
  if (!MethodProvesLock(method.value())) ConfirmOrWarn(method.value(), attempt, clock);
  return true;
}

// Steps 4 and 5: logind, by session, then for every session.
bool LockedViaLogind(const LoginSession& session, LockAttempt attempt,
                     const ConfirmClock& clock) {
  attempt.via_logind = true;
  if (!session.sessionID.empty() && run("loginctl", {"lock-session", session.sessionID}).ok()) {
    logging::Info("lock: screen locked via loginctl", {{"session", session.sessionID}});
    ConfirmOrWarn("loginctl", attempt, clock);
    return true;
  }
  // Not `lock-session` without an id: that names the caller's own session,
  // and a service outside any session has none.
  if (run("loginctl", {"lock-sessions"}).ok()) {
    logging::Info("lock: screen locked via loginctl (no session id)");
    ConfirmOrWarn("loginctl", attempt, clock);
    return true;
  }
  return false;
}

}  // namespace

// A user's bus refuses everyone else, root included, so when the service is
// root its programs run as that user.
LockAttempt AttemptFor(const LoginSession& session) {
  LockAttempt attempt;
  attempt.session = session;
  if (session.uid.empty()) return attempt;
  if (::geteuid() == 0) {
    base::Result<UserIdentity> found = LookupUser(session.uid);
    if (!found.ok()) return attempt;
    attempt.bus_user = found.value();
  }
  attempt.bus_env = userSessionEnv(session.uid);
  return attempt;
}

base::Result<std::string> tryDBusMethods(const std::vector<std::string>& env,
                                         const UserIdentity* as) {
  for (const dbusMethod& method : dbusMethods) {
    if (runWithEnv(env, method.bin, method.args, as).ok()) return method.name;
  }
  return base::Error::New("all D-Bus methods failed");
}

std::vector<std::string> userSessionEnv(const std::string& uid) {
  return {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + uid + "/bus",
          "XDG_RUNTIME_DIR=/run/user/" + uid};
}

base::Error lockSession(const ConfirmClock& clock) {
  if (LockedOnOwnBus(clock)) return base::Error();
  LoginSession session = FindSession();
  LockAttempt attempt = AttemptFor(session);
  if (LockedOnUserBus(session, attempt, clock) || LockedViaLogind(session, attempt, clock)) {
    return base::Error();
  }
  return base::Error::New("could not lock session: all methods failed");
}

}  // namespace commands
