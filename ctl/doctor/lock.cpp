/*
 * Turns facts about the session, its bus and the logind listeners into findings that say whether a
 * lock would take effect. CheckLock fills a LockScene and hands it to JudgeLockScene, which reads
 * nothing but that scene, so a scene can also be built by hand. Predicted makes the first finding:
 * it asks commands::PredictLock for a step and an outcome, words them through Who and How, then
 * picks the verdict and remedy. Warnings about reach and other sessions follow it and do not alter
 * it.
 */
#include "ctl/doctor/lock.h"

#include <unistd.h>

#include <chrono>

#include "internal/commands/lock/facts.h"
#include "internal/commands/runner/runner.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

using commands::LockOutcome;
using commands::LockPrediction;
using commands::LockStep;
using commands::LoginSession;

// One budget, not one per command: CheckLock makes a single deadline of it, so time spent in
// ReadLockFacts is taken from the loginctl query after it.
constexpr std::chrono::seconds kReadWithin{10};

// Names the session from the parts that are known: type x11 and desktop GNOME give "session 2 of
// alice (x11, GNOME)", and with both empty the brackets go too. An empty user name is replaced by
// the uid.
std::string Who(const LockScene& scene) {
  const LoginSession& s = scene.facts.session;
  if (s.sessionID.empty()) return "no active graphical session";
  std::string kind = s.type.empty() ? "" : s.type;
  if (!scene.desktop.empty()) kind += (kind.empty() ? "" : ", ") + scene.desktop;
  std::string user = s.username.empty() ? "uid " + s.uid : s.username;
  return "session " + s.sessionID + " of " + user + (kind.empty() ? "" : " (" + kind + ")");
}

// What the step would run, in the user's words.
std::string How(const LockScene& scene, const LockPrediction& p) {
  switch (p.step) {
    case LockStep::kOwnBus: return p.method + " on the service's own session bus";
    case LockStep::kUserBus: return p.method + " on the session user's bus";
    case LockStep::kSession: return "loginctl lock-session " + scene.facts.session.sessionID;
    case LockStep::kAllSessions: return "loginctl lock-sessions";
    case LockStep::kNone: break;
  }
  return "nothing";
}

// The substring test is case-sensitive, which is why hyprland is listed in two spellings; a longer
// Desktop value that contains a name matches as well.
bool Wlroots(const std::string& desktop) {
  for (const char* name : {"sway", "labwc", "wayfire", "river", "hyprland", "Hyprland"}) {
    if (desktop.find(name) != std::string::npos) return true;
  }
  return false;
}

// What to run where nothing would take or show the lock.
std::string LockerToRun(const LockScene& scene) {
  std::string who = scene.desktop.empty() ? "this session" : scene.desktop;
  // The session type decides where the desktop is unknown: an empty desktop with type wayland
  // still gets the swayidle advice, with x11 the screen savers.
  if (Wlroots(scene.desktop) || scene.facts.session.type == "wayland") {
    return who + " without an idle daemon: nothing would lock it: run swayidle -w lock "
                 "'swaylock -f' in the session (packages swayidle, swaylock)";
  }
  return "nothing would lock " + who + ": run a screen saver that locks on logind's Lock "
         "(xfce4-screensaver, xscreensaver with xscreensaver-systemd, light-locker)";
}

// Keeps a finding on one line when a command's error runs over several. Without a line end find
// gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The confirmation's reasons: the system bus's rules (refused to a user;
// dbus-broker refuses root too), the seats' sessions, the user's bus.
std::string UnavailableRemedy(const LockScene& scene, const std::string& reason) {
  // rfind at position 0 tests for a prefix. A reason that starts otherwise is not about listing
  // match rules, so it is passed on as the thing to fix.
  if (reason.rfind("list match rules", 0) != 0) {
    return "the lock could not be confirmed: fix " + FirstLine(reason);
  }
  if (scene.uid != "0") {
    return "the system bus shows its listeners to root only: run the service as root (the "
           "system unit), or a locker that sets logind's LockedHint";
  }
  return "this bus lists no match rules: run a locker that sets logind's LockedHint or "
         "answers GetActive on the session bus";
}

// What the user's bus showed: its names and the table's programs.
std::string BusSeen(const commands::BusFacts& bus) {
  if (!bus.names) return "";
  std::string programs;
  for (const std::string& program : bus.installed) {
    programs += (programs.empty() ? "" : ", ") + program;
  }
  return " (" + std::to_string(bus.names->size()) + " names; the table's programs: " +
         (programs.empty() ? "none" : programs) + ")";
}

Finding Predicted(const LockScene& scene) {
  const commands::LockFacts& facts = scene.facts;
  LockPrediction p = commands::PredictLock(facts);
  Finding f{"lock", Verdict::kOk, Who(scene) + ": ", ""};
  if (p.step == LockStep::kNone) {
    f.verdict = Verdict::kFail;
    f.fact += "nothing would take the lock: no method of the table answers, nor loginctl (" +
              FirstLine(facts.session_error) + ")";
    f.remedy = "run the service where logind runs (systemd), or in the desktop session";
    return f;
  }
  f.fact += How(scene, p) + " would take the lock (\"" + std::string(commands::StepRecord(p.step)) +
            "\"), " + std::string(commands::OutcomeName(p.outcome));
  bool via_logind = p.step == LockStep::kSession || p.step == LockStep::kAllSessions;
  // With no session uid there is no user's bus to miss, so it counts as read and the warning below
  // is not given.
  bool bus_read = facts.user_bus.names.has_value() || facts.session.uid.empty();
  // The order of the branches matters: an unread bus is tested before the general not-confirmed
  // case, so that what could not be seen warns instead of failing. A confirmed outcome matches
  // none of them and keeps kOk with an empty remedy.
  if (p.outcome == LockOutcome::kUnavailable) {
    f.verdict = Verdict::kFail;
    f.fact += ": " + FirstLine(p.reason);
    f.remedy = UnavailableRemedy(scene, p.reason);
  } else if (p.outcome == LockOutcome::kNotConfirmed && via_logind && !bus_read) {
    f.verdict = Verdict::kWarn;
    f.fact += ": nothing listens for the session's Lock, and the user's bus could not be read (" +
              facts.user_bus.unreadable + ")";
    f.remedy = "run as root (sudo zarnu-ctl doctor) to read it";
  } else if (p.outcome == LockOutcome::kNotConfirmed && p.through_xscreensaver) {
    // xscreensaver does lock; only the record cannot say so. The system
    // unit is no remedy: on LXQt 1.2 logind's Lock reaches only
    // xscreensaver-systemd, which blanks.
    f.verdict = Verdict::kWarn;
    f.fact += ": xscreensaver takes it on the session's display, which shows the service no "
              "sign of it";
    f.remedy = "look at the screen after a lock: the record cannot confirm it";
  } else if (p.outcome == LockOutcome::kNotConfirmed) {
    f.verdict = Verdict::kFail;
    f.fact += ": nothing listens for the session's Lock and no screen saver of the table is on "
              "the bus" + BusSeen(facts.user_bus);
    f.remedy = LockerToRun(scene);
  }
  return f;
}

}  // namespace

std::vector<Finding> JudgeLockScene(const LockScene& scene) {
  std::vector<Finding> findings = {Predicted(scene)};
  const LoginSession& s = scene.facts.session;
  // User IDs are compared as text. Root is left out because it can reach the user's bus, and an
  // empty uid leaves no owner to compare.
  if (scene.uid != "0" && !s.uid.empty() && s.uid != scene.uid) {
    findings.push_back(
        {"lock", Verdict::kWarn,
         "session " + s.sessionID + " belongs to uid " + s.uid +
             ", whose bus is out of reach of uid " + scene.uid,
         "run as root (sudo zarnu-ctl doctor) to see what the system unit would do"});
  }
  for (const LoginSession& other : scene.others) {
    findings.push_back({"lock", Verdict::kWarn,
                        "session " + other.sessionID + " of " + other.username + " (" + other.type +
                            "): a lock datagram leaves it alone: the service locks one session, " +
                            s.sessionID,
                        "lock it from within (the user unit in that session locks its own)"});
  }
  return findings;
}

std::vector<Finding> CheckLock() {
  auto deadline = std::chrono::steady_clock::now() + kReadWithin;
  LockScene scene;
  scene.facts = commands::ReadLockFacts(deadline);
  scene.uid = std::to_string(::geteuid());
  const std::string& sid = scene.facts.session.sessionID;
  if (!sid.empty()) {
    base::Result<std::string> shown =
        commands::RunCommand({.name = "loginctl",
                              .args = {"show-session", sid, "-p", "Desktop", "--value"},
                              .output = commands::Output::kExplaining,
                              .deadline = deadline});
    // A failed query leaves desktop empty, which Who and LockerToRun allow for, so the check goes
    // on.
    if (shown.ok()) scene.desktop = std::string(text::TrimSpace(shown.value()));
  }
  base::Result<std::vector<LoginSession>> all = commands::ActiveGraphicalSessions();
  if (all.ok()) {
    for (const LoginSession& other : all.value()) {
      // The judged session can be in this list as well; without the comparison it would be
      // reported as one that a datagram leaves alone.
      if (other.sessionID != sid) scene.others.push_back(other);
    }
  }
  return JudgeLockScene(scene);
}

}  // namespace doctor
