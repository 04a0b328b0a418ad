#include "internal/commands/lock/plan.h"

#include <gtest/gtest.h>

#include "internal/testsupport/lock_facts.h"

namespace commands {
namespace {

const std::set<std::string> kAll = {"qdbus6", "qdbus", "dbus-send", "xdg-screensaver"};
const std::vector<std::string> kNone = {};

using testsupport::kAlice;
using testsupport::kDeaf;
using testsupport::kHeard;
using testsupport::kRefused;
using testsupport::LockBus;
using testsupport::LockFactsOf;

// LXQt's bus: its power manager owns the freedesktop name for Inhibit
// alone; `xscreensaver`: xscreensaver answers on the display the bus's
// environment names.
BusFacts LxqtBus(const std::set<std::string>& installed, bool xscreensaver) {
  BusFacts bus = LockBus(installed, std::vector<std::string>{"org.freedesktop.ScreenSaver"}, {},
                         {"org.freedesktop.ScreenSaver"});
  bus.xscreensaver = xscreensaver;
  return bus;
}

struct PlanCase {
  const char* name;
  LockFacts facts;
  std::string want;  // "RECORD | METHOD | OUTCOME"
};

TEST(PredictLock, StepMethodAndRecordFromTheFacts) {
  const LoginSession tty{"", "", "", ""};
  const PlanCase cases[] = {
      {"KDE on its own bus: the first row installed whose saver is there",
       LockFactsOf(LockBus({"qdbus", "dbus-send"}, std::vector<std::string>{"org.kde.screensaver"}),
                   kAlice,
             {}, kDeaf),
       "lock: screen locked | kde-qdbus | confirmed"},
      {"GNOME through the user's bus",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{":1.4", "org.gnome.ScreenSaver"}), kDeaf),
       "lock: screen locked via direct dbus | gnome-dbus-send | confirmed"},
      {"a bus of its own with no saver on it moves on",
       LockFactsOf(LockBus(kAll, kNone), kAlice,
             LockBus(kAll, std::vector<std::string>{"org.freedesktop.ScreenSaver"}), kDeaf),
       "lock: screen locked via direct dbus | freedesktop-dbus-send | confirmed"},
      {"GNOME Shell: the bus starts its screen saver, which locks through the shell",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{"org.gnome.Shell.ScreenShield"},
                           {"org.gnome.ScreenSaver"}),
                   kDeaf),
       "lock: screen locked via direct dbus | gnome-dbus-send | confirmed"},
      {"GNOME Shell's stand-in with no shell to lock through: sway where gnome-shell is installed",
       LockFactsOf({}, kAlice, LockBus(kAll, kNone, {"org.gnome.ScreenSaver"}), kHeard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"Budgie beside GNOME Shell: the stand-in owns the name and locks nothing",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{"org.gnome.ScreenSaver"},
                           {"org.gnome.ScreenSaver"}),
                   kDeaf),
       "lock: screen locked via direct dbus | xdg-screensaver | not confirmed"},
      {"LXQt: a power manager owns the freedesktop name for Inhibit alone; xscreensaver listens",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{"org.freedesktop.ScreenSaver"}, {},
                           {"org.freedesktop.ScreenSaver"}),
                   kHeard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"Debian 12's LXQt under SDDM, inside: xdg-screensaver has xscreensaver lock, unseen",
       LockFactsOf(LxqtBus(kAll, true), kAlice, LxqtBus(kAll, false), kRefused),
       "lock: screen locked | xdg-screensaver | not confirmed"},
      {"Debian 13's LXQt under SDDM, inside: its X authority in /tmp is the unit's to miss",
       LockFactsOf(LxqtBus(kAll, false), kAlice, LxqtBus(kAll, false), kRefused),
       "lock: screen locked via loginctl | loginctl | confirmation unavailable"},
      {"xscreensaver on the display, xdg-screensaver not installed",
       LockFactsOf(LxqtBus({"dbus-send"}, true), kAlice, LxqtBus({"dbus-send"}, false), kHeard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"MATE: xdg-screensaver, confirmed by its GetActive",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{"org.mate.ScreenSaver"}), kDeaf),
       "lock: screen locked via direct dbus | xdg-screensaver | confirmed"},
      {"Xfce: xdg-screensaver leaves it to the X server and fails; its locker listens",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, std::vector<std::string>{"org.xfce.ScreenSaver"}), kHeard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"no program of the table: loginctl, a listener confirms",
       LockFactsOf({}, kAlice,
                   LockBus({}, std::vector<std::string>{"org.mate.ScreenSaver"}), kHeard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"sway without an idle daemon: nothing listens",
       LockFactsOf({}, kAlice, LockBus(kAll, kNone), kDeaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"dbus-broker refuses the rules",
       LockFactsOf({}, kAlice, LockBus(kAll, kNone), kRefused),
       "lock: screen locked via loginctl | loginctl | confirmation unavailable"},
      {"kRefused rules, but a saver on the bus shows the lock",
       LockFactsOf({}, kAlice,
                   LockBus({}, std::vector<std::string>{"org.xfce.ScreenSaver"}), kRefused),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"no graphical session: every session, a seat's listener confirms",
       LockFactsOf({}, tty, LockBus(kAll, std::vector<std::string>{"org.gnome.ScreenSaver"}),
                   kHeard),
       "lock: screen locked via loginctl (no session id) | loginctl | confirmed"},
      {"a user's bus that is not there",
       LockFactsOf({}, kAlice, {}, kDeaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"the names of the own bus unreadable after xdg-screensaver",
       LockFactsOf(LockBus(kAll, std::nullopt), kAlice, {}, kDeaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"no loginctl and nothing on the bus",
       LockFactsOf({}, kAlice,
                   LockBus(kAll, kNone), kDeaf, false, "loginctl list-sessions: exit status 1"),
       " |  | not confirmed"},
  };
  for (const PlanCase& c : cases) {
    LockPrediction got = PredictLock(c.facts);
    EXPECT_EQ(std::string(StepRecord(got.step)) + " | " + got.method + " | " +
                  std::string(OutcomeName(got.outcome)),
              c.want)
        << c.name;
    EXPECT_EQ(got.reason.empty(), got.outcome != LockOutcome::kUnavailable) << c.name;
  }
}

TEST(PredictLock, RecordsAndJudgement) {
  EXPECT_EQ(JudgeLock({true, "kRefused"}), LockOutcome::kConfirmed);
  EXPECT_EQ(JudgeLock({false, "kRefused"}), LockOutcome::kUnavailable);
  EXPECT_EQ(JudgeLock({false, ""}), LockOutcome::kNotConfirmed);
  EXPECT_EQ(OutcomeRecord(LockOutcome::kConfirmed), "");
  EXPECT_EQ(OutcomeRecord(LockOutcome::kNotConfirmed),
            "lockSession: lock requested but not confirmed");
  EXPECT_EQ(OutcomeRecord(LockOutcome::kUnavailable),
            "lockSession: lock requested but confirmation unavailable");
  // The sequence's own records, as its log calls write them.
  EXPECT_EQ(StepRecord(LockStep::kOwnBus), "lock: screen locked");
  EXPECT_EQ(StepRecord(LockStep::kUserBus), "lock: screen locked via direct dbus");
  EXPECT_EQ(StepRecord(LockStep::kSession), "lock: screen locked via loginctl");
  EXPECT_EQ(StepRecord(LockStep::kAllSessions), "lock: screen locked via loginctl (no session id)");
  EXPECT_EQ(StepRecord(LockStep::kNone), "");
}

}  // namespace
}  // namespace commands
