#include "internal/commands/lock/listeners.h"

#include <gtest/gtest.h>

namespace commands {
namespace {

TEST(Listeners, SessionObjectPathEscapesAsLogindDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"2", "_32"}, {"12", "_312"}, {"c1", "c1"}, {"c12", "c12"}, {"a-b", "a_2db"}, {"", "_"}};
  for (const auto& [id, tail] : cases) {
    EXPECT_EQ(SessionObjectPath(id), std::string("/org/freedesktop/login1/session/") + tail) << id;
  }
}

TEST(Listeners, MatchRuleKeysAndValues) {
  using Pairs = std::map<std::string, std::string>;
  EXPECT_EQ(ParseMatchRule("type='signal', member='Lock',path=/a"),
            (Pairs{{"type", "signal"}, {"member", "Lock"}, {"path", "/a"}}));
  EXPECT_EQ(ParseMatchRule("arg0='a,b',arg1=it\\'s,arg2='x'\\''y'"),
            (Pairs{{"arg0", "a,b"}, {"arg1", "it's"}, {"arg2", "x'y"}}));
  EXPECT_EQ(ParseMatchRule(""), Pairs{});
  for (const char* bad : {"type", "='x'", "type='signal", "type='a',type='b'"}) {
    EXPECT_FALSE(ParseMatchRule(bad)) << bad;
  }
}

TEST(Listeners, WhichRulesHearASessionsLock) {
  const std::string session = "/org/freedesktop/login1/session/_32";
  const std::string lock = "type='signal',interface='org.freedesktop.login1.Session',member='Lock'";
  struct HearingCase {
    std::string rule;
    bool for_session;  // Lock on session _32
    bool for_any;      // Lock on some session (none known)
  };
  const HearingCase cases[] = {
      // sd-bus (swayidle, xscreensaver-systemd): every field.
      {"type='signal',sender='org.freedesktop.login1',path='" + session +
           "',interface='org.freedesktop.login1.Session',member='Lock'",
       true, true},
      // A GDBus proxy of the session object hears all of its signals, Lock
      // too; GNOME Shell holds one and still builds no lock screen without
      // GDM, so only a rule for Lock itself tells of a locker.
      {"type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',"
       "path='" + session + "'",
       false, false},
      {lock + ",sender=':1.3',eavesdrop='true'", true, true},
      {lock + ",path='/org/freedesktop/login1/session/_33'", false, true},
      {lock + ",path_namespace='/org/freedesktop/login1'", true, true},
      {lock + ",path_namespace='/org/freedesktop/login1/session/_32'", true, true},
      {lock + ",path='/org/freedesktop/login1'", false, false},
      // The caller's own session, in calls; logind signals on the real path
      // (gsd-usb-protection holds such a rule).
      {"type='signal',interface='org.freedesktop.login1.Session',"
       "path='/org/freedesktop/login1/session/auto',sender='org.freedesktop.login1'",
       false, false},
      {lock + ",path='/org/freedesktop/login1/session/self'", false, false},
      {"member='Lock'", true, true},
      // Catch-all rules hear everything and say nothing about a locker.
      {"type='signal'", false, false},
      {"type='signal',sender='org.freedesktop.login1'", false, false},
      {"type='signal',path='" + session + "'", false, false},
      // Rules that can't match logind's bare broadcast Lock.
      {"type='signal',interface='org.freedesktop.login1.Session',member='Unlock'", false, false},
      {"type='method_call',member='Lock'", false, false},
      {lock + ",sender='org.example.Other'", false, false},
      {lock + ",arg0='x'", false, false},
      {lock + ",destination=':1.4'", false, false},
      {lock + ",member='Lock", false, false},
  };
  for (const HearingCase& c : cases) {
    EXPECT_EQ(HearsLock(c.rule, session), c.for_session) << c.rule;
    EXPECT_EQ(HearsLock(c.rule, ""), c.for_any) << c.rule;
  }
}

}  // namespace
}  // namespace commands
