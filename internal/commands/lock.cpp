#include "internal/commands/lock.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "internal/commands/confirm.h"
#include "internal/commands/runner.h"
#include "internal/commands/session.h"
#include "internal/logging/logger.h"

extern char** environ;

namespace commands {

// dbus-send gets --print-reply so that it waits for the answer: without it,
// it exits 0 even when no such service is on the bus, and a missing KDE
// screen saver would count as locked.
const std::vector<dbusMethod> dbusMethods = {
    {"kde-qdbus6", "qdbus6", {"org.kde.screensaver", "/ScreenSaver", "Lock"}},
    {"kde-qdbus", "qdbus", {"org.kde.screensaver", "/ScreenSaver", "Lock"}},
    {"kde-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.kde.screensaver", "--type=method_call",
      "/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"}},
    {"gnome-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.gnome.ScreenSaver", "--type=method_call",
      "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock"}},
    {"freedesktop-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.freedesktop.ScreenSaver", "--type=method_call",
      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"}},
    {"xdg-screensaver", "xdg-screensaver", {"lock"}},
};

namespace {

bool parseUid(const std::string& text, uid_t& uid) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 means "unchanged" to setuid.
  if (value >= static_cast<uid_t>(-1)) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

base::Error addGroups(const char* user, gid_t gid, userIdentity& who) {
  int count = 32;
  for (int attempt = 0; attempt < 4; ++attempt) {
    who.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user, gid, who.groups.data(), &count) >= 0) {
      who.groups.resize(static_cast<size_t>(count));
      return base::Error();
    }
  }
  return base::Error::New("getgrouplist: too many groups");
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

// After a step whose success shows no lock: a WARN record when nothing
// took the lock within the bound, or when the check could not look.
void confirmOrWarn(const std::string& method, const lockAttempt& attempt,
                   const confirmClock& clock) {
  lockCheck check = checkLock(attempt, clock);
  if (check.outcome == lockOutcome::notConfirmed) {
    logging::Warn("lockSession: lock requested but not confirmed",
                  {{"method", method}, {"session", attempt.sessionID}});
  } else if (check.outcome == lockOutcome::unavailable) {
    logging::Warn("lockSession: lock requested but confirmation unavailable",
                  {{"method", method}, {"session", attempt.sessionID}, {"reason", check.reason}});
  }
}

// Step 1: the methods with the service's own environment.
bool lockedOnOwnBus(const confirmClock& clock) {
  const char* ownBus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (ownBus == nullptr || *ownBus == '\0') return false;
  lockAttempt attempt;
  attempt.busEnv = ownEnvironment();
  base::Result<std::string> method = tryDBusMethods(attempt.busEnv);
  if (!method.ok()) return false;
  logging::Info("lock: screen locked", {{"method", method.value()}});
  if (!methodProvesLock(method.value())) confirmOrWarn(method.value(), attempt, clock);
  return true;
}

// Step 2: the session, or none after the WARN record.
graphicalSession findSession() {
  base::Result<graphicalSession> found = activeGraphicalSession();
  if (found.ok()) return found.value();
  logging::Warn("lockSession: could not find graphical session", {{"err", found.error()}});
  return graphicalSession();
}

// The session user's bus for step 3 and for confirming the steps after
// it. A user's bus refuses everyone else, root included, so when the
// service is root its programs run as that user, kept in `user`.
void findUserBus(const std::string& uid, std::optional<userIdentity>& user,
                 lockAttempt& attempt) {
  if (uid.empty()) return;
  if (::geteuid() == 0) {
    base::Result<userIdentity> found = lookupUser(uid);
    if (!found.ok()) return;
    user = found.value();
    attempt.busUser = &*user;
  }
  attempt.busEnv = userSessionEnv(uid);
}

// Step 3: the methods on the session user's own bus.
bool lockedOnUserBus(const graphicalSession& session, const lockAttempt& attempt,
                     const confirmClock& clock) {
  if (attempt.busEnv.empty()) return false;
  base::Result<std::string> method = tryDBusMethods(attempt.busEnv, attempt.busUser);
  if (!method.ok()) return false;
  logging::Info("lock: screen locked via direct dbus",
                {{"method", method.value()}, {"user", session.username}});
  if (!methodProvesLock(method.value())) confirmOrWarn(method.value(), attempt, clock);
  return true;
}

// Steps 4 and 5: logind, by session, then for every session.
bool lockedViaLogind(const graphicalSession& session, lockAttempt attempt,
                     const confirmClock& clock) {
  attempt.viaLogind = true;
  if (!session.sessionID.empty() && run("loginctl", {"lock-session", session.sessionID}).ok()) {
    logging::Info("lock: screen locked via loginctl", {{"session", session.sessionID}});
    confirmOrWarn("loginctl", attempt, clock);
    return true;
  }
  // Not `lock-session` without an id: that names the caller's own session,
  // and a service outside any session has none.
  if (run("loginctl", {"lock-sessions"}).ok()) {
    logging::Info("lock: screen locked via loginctl (no session id)");
    confirmOrWarn("loginctl", attempt, clock);
    return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> tryDBusMethods(const std::vector<std::string>& env,
                                         const userIdentity* as) {
  for (const dbusMethod& method : dbusMethods) {
    if (runWithEnv(env, method.bin, method.args, as).ok()) return method.name;
  }
  return base::Error::New("all D-Bus methods failed");
}

std::vector<std::string> userSessionEnv(const std::string& uid) {
  return {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" + uid + "/bus",
          "XDG_RUNTIME_DIR=/run/user/" + uid};
}

base::Result<userIdentity> lookupUser(const std::string& uidText) {
  userIdentity who;
  if (!parseUid(uidText, who.uid)) return base::Error::New("invalid user id: " + uidText);
  who.gid = who.uid;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(who.uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr && (rc == 0 || rc == ENOENT || rc == ESRCH)) return who;
  if (rc != 0) return base::PosixError("getpwuid_r", rc);
  who.gid = entry.pw_gid;
  if (base::Error error = addGroups(entry.pw_name, entry.pw_gid, who); !error.ok()) return error;
  return who;
}

base::Error lockSession(const confirmClock& clock) {
  if (lockedOnOwnBus(clock)) return base::Error();
  graphicalSession session = findSession();
  lockAttempt attempt;
  attempt.sessionID = session.sessionID;
  attempt.uid = session.uid;
  std::optional<userIdentity> user;
  findUserBus(session.uid, user, attempt);
  if (lockedOnUserBus(session, attempt, clock) || lockedViaLogind(session, attempt, clock)) {
    return base::Error();
  }
  return base::Error::New("could not lock session: all methods failed");
}

}  // namespace commands
