// Confirmation over fake busctl and loginctl programs and a clock that moves
// only when the confirmation sleeps.
#include "internal/commands/confirm.h"

#include <gtest/gtest.h>

#include "internal/commands/lock.h"
#include "internal/commands/testutil.h"
#include "internal/testsupport/env.h"

namespace commands {
namespace {

using std::chrono::milliseconds;
using testing::readLines;
using testing::writeFile;

// Answers from files in its directory: "rules" for GetAllMatchRules,
// "uid-NAME" for GetConnectionUnixUser NAME, "names" for ListNames,
// "active-NAME" for GetActive on NAME; a missing file fails the call.
const char* const kFakeBusctl =
    "export PATH=/usr/bin:/bin\n"
    "prev=; for a; do [ \"$prev\" = call ] && dest=$a; prev=$a; done\n"
    "case \"$*\" in\n"
    "*GetAllMatchRules*) cat \"$D/rules\" ;;\n"
    "*GetConnectionUnixUser*) cat \"$D/uid-$prev\" ;;\n"
    "*ListNames*) cat \"$D/names\" ;;\n"
    "*GetActive*) cat \"$D/active-$dest\" ;;\n"
    "*) exit 1 ;;\n"
    "esac\n";

// LockedHint reads yes from the Nth show-session on, N in "hint-after".
const char* const kFakeLoginctl =
    "export PATH=/usr/bin:/bin\n"
    "echo x >> \"$D/shown\"\n"
    "[ -f \"$D/hint-after\" ] && [ \"$(wc -l < \"$D/shown\")\" -ge \"$(cat \"$D/hint-after\")\" ] &&\n"
    "  echo LockedHint=yes && exit 0\n"
    "echo LockedHint=no\n";

// The path ends in _32 because the session is \"2\" and the character 2 is byte 0x32. The
// apostrophes carry a backslash in the text itself, since that is how busctl prints them.
const char* const kSessionRule =
    "\"type=\\'signal\\',sender=\\'org.freedesktop.login1\\',path=\\'/org/freedesktop/login1/"
    "session/_32\\',interface=\\'org.freedesktop.login1.Session\\',member=\\'Lock\\'\"";
// Names neither a path nor a sender, so it hears the Lock of every session; only the uid of the
// connection's owner can then tell whose listener it is.
const char* const kUnscopedRule =
    "\"type=\\'signal\\',interface=\\'org.freedesktop.login1.Session\\',member=\\'Lock\\'\"";

const std::string kRulesCall =
    "busctl --system --timeout=750ms call org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.Debug.Stats GetAllMatchRules";
const std::string kHintCall = "loginctl show-session 2 -p LockedHint";

// Time stands still but for the confirmation's own pauses.
struct fakeClock {
  // The starting value does not matter, as the confirmation only takes differences between
  // readings of this clock.
  std::chrono::steady_clock::time_point now{};
  milliseconds slept{0};
  // Both functions hold a pointer to this fakeClock, so it must outlive the clock it hands out.
  confirmClock clock() {
    return {[this] { return now; },
            [this](milliseconds pause) {
              now += pause;
              slept += pause;
            }};
  }
};

struct confirmCase {
  const char* name;
  bool viaLogind;
  bool withBus;  // the session's bus is known
  std::vector<std::pair<std::string, std::string>> files;
  bool confirmed;
  milliseconds waited;
  std::vector<std::string> calls;  // the calls of the first round, in order
};

TEST(LockConfirmed, EachSignWithinTheBound) {
  const std::string rulesBy = std::string("a{sas} 2 \":1.1\" 0 \":1.5\" 1 ") + kSessionRule;
  const std::string rulesUnscoped = std::string("a{sas} 1 \":1.5\" 1 ") + kUnscopedRule;
  const std::string owner = "busctl --system --timeout=750ms call org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus GetConnectionUnixUser s :1.5";
  const std::string names = "busctl --user --timeout=750ms --auto-start=no call org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus ListNames";
  const std::string mateActive = "busctl --user --timeout=750ms --auto-start=no call "
                                 "org.mate.ScreenSaver /org/mate/ScreenSaver org.mate.ScreenSaver GetActive";
  const std::string twoSavers = "as 3 \"org.freedesktop.DBus\" \"org.mate.ScreenSaver\" \":1.9\"";
  const confirmCase cases[] = {
      {"the session's Lock is heard by its user", true, false,
       {{"rules", rulesBy}, {"uid-:1.5", "u 1000"}}, true, milliseconds(0), {kRulesCall, owner}},
      {"an unscoped rule of the session's user", true, false,
       {{"rules", rulesUnscoped}, {"uid-:1.5", "u 1000"}}, true, milliseconds(0),
       {kRulesCall, owner}},
      {"a rule of another user, then nothing", true, false,
       {{"rules", rulesUnscoped}, {"uid-:1.5", "u 0"}}, false, milliseconds(750),
       {kRulesCall, owner, kHintCall}},
      {"no rules to read, the hint on the third look", true, false, {{"hint-after", "3"}}, true,
       milliseconds(100), {kRulesCall, kHintCall}},
      {"a screen saver active on the session's bus", false, true,
       {{"names", twoSavers}, {"active-org.mate.ScreenSaver", "b true"}}, true, milliseconds(0),
       {names, kHintCall, mateActive}},
      {"screen saver inactive", false, true,
       {{"names", twoSavers}, {"active-org.mate.ScreenSaver", "b false"}, {"rules", rulesBy}},
       false, milliseconds(750), {names, kHintCall, mateActive}},
  };
  for (const confirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir(0755);
    testsupport::ScopedEnv path("PATH", dir.path().c_str());
    testing::writeFakeProgram(dir.path(), "busctl", kFakeBusctl);
    testing::writeFakeProgram(dir.path(), "loginctl", kFakeLoginctl);
    for (const auto& [file, content] : c.files) writeFile(dir.path(), file, content);
    lockAttempt attempt;
    attempt.viaLogind = c.viaLogind;
    attempt.sessionID = "2";
    attempt.uid = "1000";
    if (c.withBus) attempt.busEnv = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
    fakeClock clock;

    EXPECT_EQ(lockConfirmed(attempt, clock.clock()), c.confirmed);
    EXPECT_EQ(clock.slept, c.waited);
    std::vector<std::string> calls = readLines(dir.path() + "/calls");
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(LockConfirmed, NothingToAskGivesUpAtTheBound) {
  testsupport::TempDir dir(0755);
  testsupport::ScopedEnv path("PATH", dir.path().c_str());  // no busctl, no loginctl
  lockAttempt attempt;
  attempt.viaLogind = true;
  fakeClock clock;
  EXPECT_FALSE(lockConfirmed(attempt, clock.clock()));
  EXPECT_EQ(clock.slept, kConfirmWithin);
}

// Walks the dbusMethods table, so a method added there is held to the same rule without a change
// here.
TEST(LockConfirmed, OnlyXdgScreensaverNeedsIt) {
  for (const dbusMethod& method : dbusMethods) {
    EXPECT_EQ(methodProvesLock(method.name), method.name != "xdg-screensaver") << method.name;
  }
}

}  // namespace
}  // namespace commands
