/*
 * Feeds hand-built scenes to JudgeLockScene and compares the findings, printed by FormatText, with
 * the exact lines expected, so verdict, fact and remedy are checked in one string. Each case joins
 * facts from testsupport::LockFactsOf with a desktop, a user ID and a list of other sessions.
 * CheckLock is not called, so the tests need no bus and no logind. A change to the judge's wording
 * has to be matched here.
 */
#include "ctl/doctor/lock.h"

#include <gtest/gtest.h>

#include "internal/testsupport/lock_facts.h"

namespace doctor {
namespace {

using commands::BusFacts;
using commands::ListenerFacts;
using commands::LockFacts;
using commands::LoginSession;

using testsupport::kAlice;
using testsupport::kDeaf;
using testsupport::kHeard;
using testsupport::kRefused;
using testsupport::LockFactsOf;

// The programs are fixed, so the failures that sum up the bus end in the same two names; what a
// case varies is the names on the bus. Bus({}) is a bus that was read and holds none, unlike one
// that could not be read.
BusFacts Bus(std::vector<std::string> names) {
  return testsupport::LockBus({"dbus-send", "xdg-screensaver"}, std::move(names));
}

// A bus whose environment names a display where xscreensaver answers.
BusFacts WithXScreenSaver(BusFacts bus) {
  bus.xscreensaver = true;
  return bus;
}

// One scene and the findings it must give, in order: the scene with an unreachable bus expects two
// lines, the prediction first and the warning after it.
struct SceneCase {
  const char* name;
  LockScene scene;
  std::vector<std::string> want;  // each finding as its text line
};

TEST(LockCheck, EachPredictionItsVerdictAndRemedy) {
  // The fields run name, uid, session ID, type, so this is session 2 of alice, uid 1000. A scene
  // with user ID 0 or 1000 therefore gets no warning about reach, and one with 1001 does.
  const LoginSession x11{"alice", "1000", "2", "x11"};
  // The missing name list is what marks the bus as unread; the text beside it is the reason, which
  // the warning repeats in brackets.
  const BusFacts unread{true, {}, std::nullopt, "list bus names: exit status 1: No such file", {},
                        {}};
  // Neighbouring cases change few inputs, so that each branch shows. The dbus-broker case and the
  // one with another user's session both use kRefused, and the user ID picks the remedy: 0 gets
  // the advice about LockedHint or GetActive, 1001 the advice to run as root. With kDeaf, an empty
  // bus that was read fails while the unread one warns. The last case has an error of two lines
  // and expects the first alone.
  const SceneCase cases[] = {
      {"GNOME", {LockFactsOf({}, x11, Bus({"org.gnome.ScreenSaver"}), kDeaf), "GNOME", "0", {}},
       {"ok   lock: session 2 of alice (x11, GNOME): gnome-dbus-send on the session user's bus "
        "would take the lock (\"lock: screen locked via direct dbus\"), confirmed\n"}},
      {"sway with swayidle", {LockFactsOf({}, kAlice, Bus({}), kHeard), "sway", "0", {}},
       {"ok   lock: session 2 of alice (wayland, sway): loginctl lock-session 2 would take the "
        "lock (\"lock: screen locked via loginctl\"), confirmed\n"}},
      {"sway without an idle daemon", {LockFactsOf({}, kAlice, Bus({}), kDeaf), "sway", "0", {}},
       {"fail lock: session 2 of alice (wayland, sway): loginctl lock-session 2 would take the "
        "lock (\"lock: screen locked via loginctl\"), not confirmed: nothing listens for the "
        "session's Lock and no screen saver of the table is on the bus (0 names; the table's "
        "programs: dbus-send, xdg-screensaver) -> sway without an idle "
        "daemon: nothing would lock it: run swayidle -w lock 'swaylock -f' in the session "
        "(packages swayidle, swaylock)\n"}},
      {"an X11 session with nothing", {LockFactsOf({}, x11, Bus({}), kDeaf), "", "0", {}},
       {"fail lock: session 2 of alice (x11): loginctl lock-session 2 would take the lock "
        "(\"lock: screen locked via loginctl\"), not confirmed: nothing listens for the "
        "session's Lock and no screen saver of the table is on the bus (0 names; the table's "
        "programs: dbus-send, xdg-screensaver) -> nothing would lock "
        "this session: run a screen saver that locks on logind's Lock (xfce4-screensaver, "
        "xscreensaver with xscreensaver-systemd, light-locker)\n"}},
      {"LXQt 1.2 under SDDM, inside: xdg-screensaver has xscreensaver lock",
       {LockFactsOf(WithXScreenSaver(Bus({})), x11, Bus({}), kRefused), "LXQt", "1000", {}},
       {"warn lock: session 2 of alice (x11, LXQt): xdg-screensaver on the service's own "
        "session bus would take the lock (\"lock: screen locked\"), not confirmed: xscreensaver "
        "takes it on the session's display, which shows the service no sign of it -> look at the "
        "screen after a lock: the record cannot confirm it\n"}},
      {"dbus-broker", {LockFactsOf({}, kAlice, Bus({}), kRefused), "sway", "0", {}},
       {"fail lock: session 2 of alice (wayland, sway): loginctl lock-session 2 would take the "
        "lock (\"lock: screen locked via loginctl\"), confirmation unavailable: list match "
        "rules: exit status 1: Access denied -> this bus lists no match rules: run a locker "
        "that sets logind's LockedHint or answers GetActive on the session bus\n"}},
      {"another user's session, as a user",
       {LockFactsOf({}, kAlice, unread, kRefused), "sway", "1001", {}},
       {"fail lock: session 2 of alice (wayland, sway): loginctl lock-session 2 would take the "
        "lock (\"lock: screen locked via loginctl\"), confirmation unavailable: list match "
        "rules: exit status 1: Access denied -> the system bus shows its listeners to root "
        "only: run the service as root (the system unit), or a locker that sets logind's "
        "LockedHint\n",
        "warn lock: session 2 belongs to uid 1000, whose bus is out of reach of uid 1001 -> run "
        "as root (sudo zarnu-ctl doctor) to see what the system unit would do\n"}},
      {"unread bus, nothing listens", {LockFactsOf({}, kAlice, unread, kDeaf), "", "0", {}},
       {"warn lock: session 2 of alice (wayland): loginctl lock-session 2 would take the lock "
        "(\"lock: screen locked via loginctl\"), not confirmed: nothing listens for the "
        "session's Lock, and the user's bus could not be read (list bus names: exit status 1: "
        "No such file) -> run as root (sudo zarnu-ctl doctor) to read it\n"}},
      {"no graphical session, a seat's locker listens",
       {LockFactsOf({}, {}, {}, kHeard), "", "0", {}},
       {"ok   lock: no active graphical session: loginctl lock-sessions would take the lock "
        "(\"lock: screen locked via loginctl (no session id)\"), confirmed\n"}},
      {"no logind",
       {LockFactsOf({}, {}, Bus({}), kDeaf, false,
                    "loginctl list-sessions: exit status 1: System has not been booted with "
                    "systemd\nFailed to connect"),
        "", "0", {}},
       {"fail lock: no active graphical session: nothing would take the lock: no method of the "
        "table answers, nor loginctl (loginctl list-sessions: exit status 1: System has not "
        "been booted with systemd) -> run the service where logind runs (systemd), or in the "
        "desktop session\n"}},
  };
  // The GNOME scene again with a second active session. The scene's user ID is 0, so the one extra
  // line is about that session being left alone, not about reach.
  LockScene two{LockFactsOf({}, x11, Bus({"org.gnome.ScreenSaver"}), kDeaf), "GNOME", "0",
                {{"bob", "1001", "7", "wayland"}}};
  std::vector<std::string> two_lines;
  for (const Finding& f : JudgeLockScene(two)) two_lines.push_back(FormatText(f));
  // ASSERT ends the test here on a wrong count, before index 1 is read.
  ASSERT_EQ(two_lines.size(), 2u);
  EXPECT_EQ(two_lines[1],
            "warn lock: session 7 of bob (wayland): a lock datagram leaves it alone: the service "
            "locks one session, 2 -> lock it from within (the user unit in that session locks "
            "its own)\n");
  for (const SceneCase& c : cases) {
    std::vector<std::string> got;
    for (const Finding& f : JudgeLockScene(c.scene)) got.push_back(FormatText(f));
    // Comparing whole vectors also catches an extra or missing finding; the name tells which case
    // failed.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace doctor
