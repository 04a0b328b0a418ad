#include "internal/commands/lock/plan.h"

#include <gtest/gtest.h>

namespace commands {
namespace {

const std::set<std::string> kAll = {"qdbus6", "qdbus", "dbus-send", "xdg-screensaver"};
const std::vector<std::string> kNone = {};

BusFacts Bus(std::set<std::string> installed, std::optional<std::vector<std::string>> names) {
  return {true, std::move(installed), std::move(names), ""};
}

// The facts of a lock, loginctl answering unless said otherwise.
LockFacts Facts(BusFacts own, LoginSession session, BusFacts user, ListenerFacts listeners,
                bool loginctl = true, std::string session_error = "") {
  return {std::move(own), std::move(session), std::move(user), std::move(listeners), loginctl,
          std::move(session_error)};
}

const char* OutcomeName(LockOutcome outcome) {
  switch (outcome) {
    case LockOutcome::kConfirmed: return "confirmed";
    case LockOutcome::kNotConfirmed: return "not confirmed";
    case LockOutcome::kUnavailable: return "unavailable";
  }
  return "?";
}

struct PlanCase {
  const char* name;
  LockFacts facts;
  std::string want;  // "RECORD | METHOD | OUTCOME"
};

TEST(PredictLock, StepMethodAndRecordFromTheFacts) {
  const LoginSession alice{"alice", "1000", "2", "wayland"};
  const LoginSession tty{"", "", "", ""};
  const ListenerFacts heard{true, ""};
  const ListenerFacts deaf{false, ""};
  const ListenerFacts refused{std::nullopt, "list match rules: exit status 1: Access denied"};
  const PlanCase cases[] = {
      {"KDE on its own bus: the first row installed whose saver is there",
       Facts(Bus({"qdbus", "dbus-send"}, std::vector<std::string>{"org.kde.screensaver"}), alice,
             {}, deaf),
       "lock: screen locked | kde-qdbus | confirmed"},
      {"GNOME through the user's bus",
       Facts({}, alice, Bus(kAll, std::vector<std::string>{":1.4", "org.gnome.ScreenSaver"}), deaf),
       "lock: screen locked via direct dbus | gnome-dbus-send | confirmed"},
      {"a bus of its own with no saver on it moves on",
       Facts(Bus(kAll, kNone), alice,
             Bus(kAll, std::vector<std::string>{"org.freedesktop.ScreenSaver"}), deaf),
       "lock: screen locked via direct dbus | freedesktop-dbus-send | confirmed"},
      {"MATE: xdg-screensaver, confirmed by its GetActive",
       Facts({}, alice, Bus(kAll, std::vector<std::string>{"org.mate.ScreenSaver"}), deaf),
       "lock: screen locked via direct dbus | xdg-screensaver | confirmed"},
      {"Xfce: xdg-screensaver leaves it to the X server and fails; its locker listens",
       Facts({}, alice, Bus(kAll, std::vector<std::string>{"org.xfce.ScreenSaver"}), heard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"no program of the table: loginctl, a listener confirms",
       Facts({}, alice, Bus({}, std::vector<std::string>{"org.mate.ScreenSaver"}), heard),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"sway without an idle daemon: nothing listens",
       Facts({}, alice, Bus(kAll, kNone), deaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"dbus-broker refuses the rules",
       Facts({}, alice, Bus(kAll, kNone), refused),
       "lock: screen locked via loginctl | loginctl | unavailable"},
      {"refused rules, but a saver on the bus shows the lock",
       Facts({}, alice, Bus({}, std::vector<std::string>{"org.xfce.ScreenSaver"}), refused),
       "lock: screen locked via loginctl | loginctl | confirmed"},
      {"no graphical session: every session, a seat's listener confirms",
       Facts({}, tty, Bus(kAll, std::vector<std::string>{"org.gnome.ScreenSaver"}), heard),
       "lock: screen locked via loginctl (no session id) | loginctl | confirmed"},
      {"a user's bus that is not there",
       Facts({}, alice, {}, deaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"the names of the own bus unreadable after xdg-screensaver",
       Facts(Bus(kAll, std::nullopt), alice, {}, deaf),
       "lock: screen locked via loginctl | loginctl | not confirmed"},
      {"no loginctl and nothing on the bus",
       Facts({}, alice, Bus(kAll, kNone), deaf, false, "loginctl list-sessions: exit status 1"),
       " |  | not confirmed"},
  };
  for (const PlanCase& c : cases) {
    LockPrediction got = PredictLock(c.facts);
    EXPECT_EQ(std::string(StepRecord(got.step)) + " | " + got.method + " | " +
                  OutcomeName(got.outcome),
              c.want)
        << c.name;
    EXPECT_EQ(got.reason.empty(), got.outcome != LockOutcome::kUnavailable) << c.name;
  }
}

TEST(PredictLock, RecordsAndJudgement) {
  EXPECT_EQ(JudgeLock({true, "refused"}), LockOutcome::kConfirmed);
  EXPECT_EQ(JudgeLock({false, "refused"}), LockOutcome::kUnavailable);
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
