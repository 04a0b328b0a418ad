// Confirmation over fake busctl and loginctl programs and a clock that moves
// only when the confirmation sleeps.
#include "internal/commands/lock/confirm.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/os/fd.h"

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/service.h"

namespace commands {
namespace {

using std::chrono::milliseconds;
using testsupport::ReadLines;
using testsupport::WriteFile;

// Answers from files in its directory: "rules" for GetAllMatchRules (or
// "refused", the bus's complaint on standard error, and exit 1), "uid-NAME"
// for GetConnectionUnixUser NAME, "names" for ListNames, "active-NAME" for
// GetActive on NAME; a missing file fails the call.
const char* const kFakeBusctl =
    "export PATH=/usr/bin:/bin\n"
    "prev=; for a; do [ \"$prev\" = call ] && dest=$a; prev=$a; done\n"
    "case \"$*\" in\n"
    "*GetAllMatchRules*)\n"
    "  [ -f \"$D/refused\" ] && cat \"$D/refused\" >&2 && exit 1\n"
    "  cat \"$D/rules\" ;;\n"
    "*GetConnectionUnixUser*) cat \"$D/uid-$prev\" ;;\n"
    "*ListNames*) cat \"$D/names\" 2>/dev/null ;;\n"
    "*GetActive*) cat \"$D/active-$dest\" ;;\n"
    "*) exit 1 ;;\n"
    "esac\n";

// LockedHint reads yes from the Nth LockedHint query on, N in "hint-after".
// The session list is "list", the other properties of session ID "show-ID".
const char* const kFakeLoginctl =
    "export PATH=/usr/bin:/bin\n"
    "[ \"$1\" = list-sessions ] && exec cat \"$D/list\"\n"
    "[ \"$3 $4\" = \"-p State\" ] && exec cat \"$D/show-$2\"\n"
    "echo x >> \"$D/shown\"\n"
    "[ -f \"$D/hint-after\" ] && [ \"$(wc -l < \"$D/shown\")\" -ge \"$(cat \"$D/hint-after\")\" ] &&\n"
    "  echo LockedHint=yes && exit 0\n"
    "echo LockedHint=no\n";

const char* const kSessionRule =
    "\"type=\\'signal\\',sender=\\'org.freedesktop.login1\\',path=\\'/org/freedesktop/login1/"
    "session/_32\\',interface=\\'org.freedesktop.login1.Session\\',member=\\'Lock\\'\"";
const char* const kUnscopedRule =
    "\"type=\\'signal\\',interface=\\'org.freedesktop.login1.Session\\',member=\\'Lock\\'\"";

const std::string kRulesCall =
    "busctl --system --timeout=T call org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.Debug.Stats GetAllMatchRules";
const std::string kHintCall = "loginctl show-session 2 -p LockedHint";
const std::string kRefusal =
    "Call failed: The caller does not have the necessary privileged to call this method";

// The calls the fake programs saw, busctl's timeout (the time left, which
// the real clock shortens) written as T.
std::vector<std::string> CallsMade(const std::string& dir) {
  std::vector<std::string> calls = ReadLines(dir + "/calls");
  for (std::string& call : calls) {
    size_t at = call.find("--timeout=");
    if (at == std::string::npos) continue;
    size_t end = call.find(' ', at);
    call.replace(at, end - at, "--timeout=T");
  }
  return calls;
}

// Time stands still but for the confirmation's own pauses.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  milliseconds slept{0};
  ConfirmClock Clock() {
    return {[this] { return now; },
            [this](milliseconds pause) {
              now += pause;
              slept += pause;
            }};
  }
};

struct ConfirmCase {
  const char* name;
  bool via_logind;
  bool with_bus;  // the session's bus is known
  std::vector<std::pair<std::string, std::string>> files;
  LockOutcome outcome;
  milliseconds waited;
  std::vector<std::string> calls;  // the calls of the first round, in order
  std::string reason = "";
  std::string session_id = "2";  // empty: every session was asked to lock
  std::string uid = "1000";
};

TEST(LockConfirmed, EachSignWithinTheBound) {
  const std::string rules_by = std::string("a{sas} 2 \":1.1\" 0 \":1.5\" 1 ") + kSessionRule;
  const std::string rules_unscoped = std::string("a{sas} 1 \":1.5\" 1 ") + kUnscopedRule;
  const std::string owner = "busctl --system --timeout=T call org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus GetConnectionUnixUser s :1.5";
  const std::string names = "busctl --user --timeout=T --auto-start=no call org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus ListNames";
  const std::string mate_active = "busctl --user --timeout=T --auto-start=no call "
                                  "org.mate.ScreenSaver /org/mate/ScreenSaver org.mate.ScreenSaver GetActive";
  const std::string two_savers = "as 3 \"org.freedesktop.DBus\" \"org.mate.ScreenSaver\" \":1.9\"";
  // Session 2 of uid 1000 at seat0; session 5, uid 1001's SSH login, at none.
  const std::pair<std::string, std::string> seated[] = {
      {"list", "2 1000 alice seat0 tty2\n5 1001 bob\n"},
      {"show-2", "State=active\nSeat=seat0\nUser=1000\n"},
      {"show-5", "State=active\nSeat=\nUser=1001\n"}};
  const std::string list = "loginctl list-sessions --no-legend";
  const std::string show2 = "loginctl show-session 2 -p State -p Seat -p User";
  const std::string show5 = "loginctl show-session 5 -p State -p Seat -p User";
  const std::string rules_of_5 = "a{sas} 1 \":1.5\" 1 \"type=\\'signal\\',member=\\'Lock\\',"
                                 "path=\\'/org/freedesktop/login1/session/_35\\'\"";
  const ConfirmCase cases[] = {
      {"the session's Lock is heard by its user", true, false,
       {{"rules", rules_by}, {"uid-:1.5", "u 1000"}}, LockOutcome::kConfirmed, milliseconds(0),
       {kRulesCall, owner}},
      {"an unscoped rule of the session's user", true, false,
       {{"rules", rules_unscoped}, {"uid-:1.5", "u 1000"}}, LockOutcome::kConfirmed, milliseconds(0),
       {kRulesCall, owner}},
      {"a directory user's ten-digit uid", true, false,
       {{"rules", rules_by}, {"uid-:1.5", "u 1827000001"}}, LockOutcome::kConfirmed, milliseconds(0),
       {kRulesCall, owner}, "", "2", "1827000001"},
      {"a rule of another user, then nothing", true, false,
       {{"rules", rules_unscoped}, {"uid-:1.5", "u 0"}}, LockOutcome::kNotConfirmed,
       milliseconds(750), {kRulesCall, owner, kHintCall}},
      {"no rules to read, the hint on the third look", true, false, {{"hint-after", "3"}},
       LockOutcome::kConfirmed, milliseconds(100), {kRulesCall, kHintCall}},
      {"the bus refuses to list its rules, nothing else shows", true, false, {{"refused", kRefusal}},
       LockOutcome::kUnavailable, milliseconds(750), {kRulesCall, kHintCall},
       "list match rules: exit status 1: " + kRefusal},
      {"the bus refuses, LockedHint still confirms", true, false,
       {{"refused", kRefusal}, {"hint-after", "1"}}, LockOutcome::kConfirmed, milliseconds(0),
       {kRulesCall, kHintCall}},
      {"a screen saver active on the session's bus", false, true,
       {{"names", two_savers}, {"active-org.mate.ScreenSaver", "b true"}}, LockOutcome::kConfirmed,
       milliseconds(0), {names, kHintCall, mate_active}},
      {"screen saver inactive", false, true,
       {{"names", two_savers}, {"active-org.mate.ScreenSaver", "b false"}, {"rules", rules_by}},
       LockOutcome::kNotConfirmed, milliseconds(750), {names, kHintCall, mate_active}},
      {"the session's bus does not answer", false, true, {}, LockOutcome::kUnavailable,
       milliseconds(750), {names, kHintCall}, "list bus names: exit status 1"},
      // `loginctl lock-sessions` with no graphical session found: only the
      // users of sessions at a seat count.
      {"no session: the listener of the user at the seat", true, false,
       {seated[0], seated[1], seated[2], {"rules", rules_by}, {"uid-:1.5", "u 1000"}},
       LockOutcome::kConfirmed, milliseconds(0), {list, show2, show5, kRulesCall, owner}, "", ""},
      {"no session: another user's listener, no one at a seat", true, false,
       {{"list", "5 1001 bob\n"}, seated[2], {"rules", rules_of_5}, {"uid-:1.5", "u 1001"}},
       LockOutcome::kNotConfirmed, milliseconds(750), {list, show5, kRulesCall}, "", ""},
      {"no session: the SSH user's listener, someone else at the seat", true, false,
       {seated[0], seated[1], seated[2], {"rules", rules_of_5}, {"uid-:1.5", "u 1001"}},
       LockOutcome::kNotConfirmed, milliseconds(750), {list, show2, show5, kRulesCall, kHintCall},
       "", ""},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir(0755);
    testsupport::ScopedEnv path("PATH", dir.path().c_str());
    testsupport::WriteFakeProgram(dir.path(), "busctl", kFakeBusctl);
    testsupport::WriteFakeProgram(dir.path(), "loginctl", kFakeLoginctl);
    for (const auto& [file, content] : c.files) WriteFile(dir.path(), file, content);
    LockAttempt attempt;
    attempt.via_logind = c.via_logind;
    attempt.session.sessionID = c.session_id;
    attempt.session.uid = c.session_id.empty() ? "" : c.uid;
    if (c.with_bus) attempt.bus_env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
    FakeClock clock;

    LockCheck check = CheckLock(attempt, clock.Clock());
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.reason, c.reason);
    EXPECT_EQ(clock.slept, c.waited);
    std::vector<std::string> calls = CallsMade(dir.path());
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(LockConfirmed, NothingToAskIsUnavailableAtTheBound) {
  testsupport::TempDir dir(0755);
  testsupport::ScopedEnv path("PATH", dir.path().c_str());  // no busctl, no loginctl
  LockAttempt attempt;
  attempt.via_logind = true;
  FakeClock clock;
  LockCheck check = CheckLock(attempt, clock.Clock());
  EXPECT_EQ(check.outcome, LockOutcome::kUnavailable);
  EXPECT_EQ(check.reason,
            "loginctl list-sessions: exec: \"loginctl\": executable file not found in $PATH");
  EXPECT_EQ(clock.slept, kConfirmWithin);

  attempt.session.sessionID = "2";
  attempt.session.uid = "1000";
  check = CheckLock(attempt, clock.Clock());
  EXPECT_EQ(check.outcome, LockOutcome::kUnavailable);
  EXPECT_EQ(check.reason,
            "list match rules: exec: \"busctl\": executable file not found in $PATH");
}

// Every screen saver of the lock-method table that owns its name is asked,
// each round, until one says it is active.
TEST(LockConfirmed, EveryScreenSaverOfTheTableOnTheBusIsAsked) {
  testsupport::TempDir dir(0755);
  testsupport::ScopedEnv path("PATH", dir.path().c_str());
  testsupport::WriteFakeProgram(dir.path(), "busctl", kFakeBusctl);
  testsupport::WriteFakeProgram(dir.path(), "loginctl", kFakeLoginctl);
  const char* const savers[] = {"org.kde.screensaver", "org.gnome.ScreenSaver",
                                "org.freedesktop.ScreenSaver", "org.mate.ScreenSaver",
                                "org.cinnamon.ScreenSaver", "org.xfce.ScreenSaver"};
  std::string names = "as 8 \"org.freedesktop.DBus\" \":1.9\"";
  for (const char* saver : savers) names += std::string(" \"") + saver + "\"";
  WriteFile(dir.path(), "names", names);
  WriteFile(dir.path(), "active-org.kde.screensaver", "b true");
  LockAttempt attempt;
  attempt.session.sessionID = "2";
  attempt.session.uid = "1000";
  attempt.bus_env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
  FakeClock clock;

  EXPECT_EQ(CheckLock(attempt, clock.Clock()).outcome, LockOutcome::kConfirmed);
  const std::string ask = "busctl --user --timeout=T --auto-start=no call ";
  EXPECT_EQ(CallsMade(dir.path()),
            (std::vector<std::string>{
                ask + "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus ListNames",
                kHintCall,
                ask + "org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver "
                      "org.freedesktop.ScreenSaver GetActive",
                ask + "org.gnome.ScreenSaver /org/gnome/ScreenSaver org.gnome.ScreenSaver GetActive",
                ask + "org.mate.ScreenSaver /org/mate/ScreenSaver org.mate.ScreenSaver GetActive",
                ask + "org.cinnamon.ScreenSaver /org/cinnamon/ScreenSaver org.cinnamon.ScreenSaver "
                      "GetActive",
                ask + "org.xfce.ScreenSaver /org/xfce/ScreenSaver org.xfce.ScreenSaver GetActive",
                ask + "org.kde.screensaver /ScreenSaver org.freedesktop.ScreenSaver GetActive"}));
}

// How often a program file is opened: the kernel opens it for every exec,
// so a child started and killed at once still counts, and a shell script
// that runs is opened a second time by its shell.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN);
  }
  int Count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      count_ += static_cast<int>(n / sizeof(inotify_event));  // a watched file's events carry no name
    }
    return count_;
  }

 private:
  os::OwnFd fd_;
  int count_ = 0;
};

// Many sessions at a seat, each LockedHint query taking 200 ms by the
// check's clock: the fourth is the last that starts within the bound, and
// no loginctl starts after it.
TEST(LockConfirmed, NoProbeStartsPastTheBound) {
  testsupport::TempDir dir(0755);
  testsupport::ScopedEnv path("PATH", dir.path().c_str());
  testsupport::WriteFakeProgram(dir.path(), "busctl", kFakeBusctl);
  testsupport::WriteFakeProgram(dir.path(), "loginctl", kFakeLoginctl);
  WriteFile(dir.path(), "refused", kRefusal);
  WriteFile(dir.path(), "shown", "");
  std::string list;
  for (int sid = 1; sid <= 10; ++sid) {
    list += std::to_string(sid) + " 1000 alice seat0\n";
    WriteFile(dir.path(), "show-" + std::to_string(sid), "State=active\nSeat=seat0\nUser=1000\n");
  }
  WriteFile(dir.path(), "list", list);
  const std::string shown = dir.path() + "/shown";
  ConfirmClock clock{[&] {
                       return std::chrono::steady_clock::time_point{} +
                              milliseconds(200) * ReadLines(shown).size();
                     },
                     [](milliseconds) {}};
  OpenCounter opens(dir.path() + "/loginctl");
  LockAttempt attempt;
  attempt.via_logind = true;

  EXPECT_EQ(CheckLock(attempt, clock).outcome, LockOutcome::kUnavailable);
  std::vector<std::string> calls = CallsMade(dir.path());
  std::vector<std::string> hints;
  for (const std::string& call : calls) {
    if (call.find("LockedHint") != std::string::npos) hints.push_back(call);
  }
  EXPECT_EQ(hints, (std::vector<std::string>{"loginctl show-session 1 -p LockedHint",
                                             "loginctl show-session 2 -p LockedHint",
                                             "loginctl show-session 3 -p LockedHint",
                                             "loginctl show-session 4 -p LockedHint"}));
  // busctl's one call aside, every loginctl that started ran its script.
  EXPECT_EQ(opens.Count(), 2 * static_cast<int>(calls.size() - 1));
}

}  // namespace
}  // namespace commands
