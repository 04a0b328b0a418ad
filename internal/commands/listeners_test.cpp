#include "internal/commands/listeners.h"

#include <gtest/gtest.h>

namespace commands {
namespace {

TEST(Listeners, SessionObjectPathEscapesAsLogindDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"2", "_32"}, {"12", "_312"}, {"c1", "c1"}, {"c12", "c12"}, {"a-b", "a_2db"}, {"", "_"}};
  for (const auto& [id, tail] : cases) {
    EXPECT_EQ(sessionObjectPath(id), std::string("/org/freedesktop/login1/session/") + tail) << id;
  }
}

TEST(Listeners, MatchRuleKeysAndValues) {
  using pairs = std::map<std::string, std::string>;
  EXPECT_EQ(parseMatchRule("type='signal', member='Lock',path=/a"),
            (pairs{{"type", "signal"}, {"member", "Lock"}, {"path", "/a"}}));
  EXPECT_EQ(parseMatchRule("arg0='a,b',arg1=it\\'s,arg2='x'\\''y'"),
            (pairs{{"arg0", "a,b"}, {"arg1", "it's"}, {"arg2", "x'y"}}));
  EXPECT_EQ(parseMatchRule(""), pairs{});
  for (const char* bad : {"type", "='x'", "type='signal", "type='a',type='b'"}) {
    EXPECT_FALSE(parseMatchRule(bad)) << bad;
  }
}

TEST(Listeners, WhichRulesHearASessionsLock) {
  const std::string session = "/org/freedesktop/login1/session/_32";
  const std::string lock = "type='signal',interface='org.freedesktop.login1.Session',member='Lock'";
  struct hearingCase {
    std::string rule;
    lockHearing forSession;  // Lock on session _32
    lockHearing forAny;      // Lock on some session (none known)
  };
  const hearingCase cases[] = {
      // sd-bus (swayidle, xscreensaver-systemd): every field.
      {"type='signal',sender='org.freedesktop.login1',path='" + session +
           "',interface='org.freedesktop.login1.Session',member='Lock'",
       lockHearing::byPath, lockHearing::byPath},
      // A GDBus proxy of the session object hears all of its signals.
      {"type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',"
       "path='" + session + "'",
       lockHearing::byPath, lockHearing::byPath},
      {lock + ",sender=':1.3',eavesdrop='true'", lockHearing::unscoped, lockHearing::unscoped},
      {lock + ",path='/org/freedesktop/login1/session/_33'", lockHearing::none,
       lockHearing::byPath},
      {lock + ",path_namespace='/org/freedesktop/login1'", lockHearing::byPath,
       lockHearing::byPath},
      {lock + ",path_namespace='/org/freedesktop/login1/session/_32'", lockHearing::byPath,
       lockHearing::byPath},
      {lock + ",path='/org/freedesktop/login1'", lockHearing::none, lockHearing::none},
      {"member='Lock'", lockHearing::unscoped, lockHearing::unscoped},
      // Catch-all rules hear everything and say nothing about a locker.
      {"type='signal'", lockHearing::none, lockHearing::none},
      {"type='signal',sender='org.freedesktop.login1'", lockHearing::none, lockHearing::none},
      {"type='signal',path='" + session + "'", lockHearing::none, lockHearing::none},
      // Rules that can't match logind's bare broadcast Lock.
      {"type='signal',interface='org.freedesktop.login1.Session',member='Unlock'",
       lockHearing::none, lockHearing::none},
      {"type='method_call',member='Lock'", lockHearing::none, lockHearing::none},
      {lock + ",sender='org.example.Other'", lockHearing::none, lockHearing::none},
      {lock + ",arg0='x'", lockHearing::none, lockHearing::none},
      {lock + ",destination=':1.4'", lockHearing::none, lockHearing::none},
      {lock + ",member='Lock", lockHearing::none, lockHearing::none},
  };
  for (const hearingCase& c : cases) {
    EXPECT_EQ(hearsLock(c.rule, session), c.forSession) << c.rule;
    EXPECT_EQ(hearsLock(c.rule, ""), c.forAny) << c.rule;
  }
}

}  // namespace
}  // namespace commands
