#include "internal/commands/lock/sequence.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "internal/commands/lock/methods.h"
#include "internal/os/fd.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/slow_clock.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/test_user.h"

extern char** environ;

namespace commands {
namespace {

using testsupport::ReadLines;
using testsupport::WriteFile;

ConfirmClock SlowClock() { return {testsupport::SlowNow, testsupport::SlowSleep}; }

const std::string kQdbus6 = "qdbus6 org.kde.screensaver /ScreenSaver Lock";
const std::string kQdbus = "qdbus org.kde.screensaver /ScreenSaver Lock";
const std::string kKdeSend =
    "dbus-send --session --print-reply --dest=org.kde.screensaver --type=method_call "
    "/ScreenSaver org.freedesktop.ScreenSaver.Lock";
const std::string kGnomeSend =
    "dbus-send --session --print-reply --dest=org.gnome.ScreenSaver --type=method_call "
    "/org/gnome/ScreenSaver org.gnome.ScreenSaver.Lock";
const std::string kFreedesktopSend =
    "dbus-send --session --print-reply --dest=org.freedesktop.ScreenSaver --type=method_call "
    "/org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver.Lock";
const std::string kXdg = "xdg-screensaver lock";
const std::string kList = "loginctl list-sessions --no-legend";
const std::string kShow5 = "loginctl show-session 5 -p State -p Type -p Seat -p Name -p User";
const std::string kLock5 = "loginctl lock-session 5";
const std::string kLockAll = "loginctl lock-sessions";
const std::string kHint5 = "loginctl show-session 5 -p LockedHint";
// With no busctl here, the check can't ask the system bus who listens.
const std::string kUnavailable =
    R"(level=WARN msg="lockSession: lock requested but confirmation unavailable" method=loginctl )"
    R"(session="" reason=)";

// A session of a user ID with no entry in the user database, whose locker
// says it locked.
const char* const kSessionList = "5 4123456 hana seat0 tty5\n";
const char* const kSessionProps =
    "State=active\nType=wayland\nName=hana\nUser=4123456\nLockedHint=yes\n";

TEST(DBusMethods, TableInOrder) {
  std::vector<std::string> rows;
  for (const dbusMethod& m : dbusMethods) {
    std::string row = m.name + ": " + m.bin;
    for (const std::string& arg : m.args) row += " " + arg;
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"kde-qdbus6: " + kQdbus6, "kde-qdbus: " + kQdbus,
                                            "kde-dbus-send: " + kKdeSend,
                                            "gnome-dbus-send: " + kGnomeSend,
                                            "freedesktop-dbus-send: " + kFreedesktopSend,
                                            "xdg-screensaver: " + kXdg}));
  EXPECT_EQ(userSessionEnv("501"), (std::vector<std::string>{
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/501/bus",
                                       "XDG_RUNTIME_DIR=/run/user/501"}));
}

// Fake tools in a PATH of their own, no session bus of the service's own,
// and the INFO and WARN records.
class LockTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{0755};
  testsupport::ScopedEnv path_{"PATH", dir_.path().c_str()};
  testsupport::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  testsupport::LogCapture log_;

  void SetUp() override { testsupport::WriteFakeLoginctl(dir_.path()); }
  std::vector<std::string> Calls() const { return ReadLines(dir_.path() + "/calls"); }
  std::vector<std::string> Lines(const std::string& file) const {
    return ReadLines(dir_.path() + "/" + file);
  }
};

struct LockCase {
  const char* name;
  const char* own_bus;  // DBUS_SESSION_BUS_ADDRESS; null: unset
  std::vector<std::pair<std::string, std::string>> programs;  // fake tool -> body
  const char* list;  // null: list-sessions fails with status 1
  std::vector<std::string> lock_exits;  // "lock-exit-ID" files holding 0
  std::vector<std::string> calls;
  std::vector<std::string> records;
  std::string want;
};

TEST_F(LockTest, StepsInOrderUntilOneLocks) {
  const std::string only_user_bus = "[ \"$XDG_RUNTIME_DIR\" = /run/user/4123456 ] || exit 1";
  const std::string only_gnome = "case \"$*\" in *org.gnome.*) exit 0;; esac; exit 1";
  const std::string failed = "could not lock session: all methods failed";
  const LockCase cases[] = {
      {"own bus", "unix:path=/tmp/cmd-nobus", {{"qdbus6", "exit 0"}, {"qdbus", "exit 0"}},
       kSessionList, {}, {kQdbus6},
       {R"(level=INFO msg="lock: screen locked" method=kde-qdbus6)"}, ""},
      {"own bus fails, user's bus", "unix:path=/tmp/cmd-nobus", {{"qdbus", only_user_bus}},
       kSessionList, {"5"}, {kQdbus, kList, kShow5, kQdbus},
       {R"(level=INFO msg="lock: screen locked via direct dbus" method=kde-qdbus user=hana)"}, ""},
      {"empty own bus is no bus", "", {{"qdbus6", "exit 0"}}, kSessionList, {},
       {kList, kShow5, kQdbus6},
       {R"(level=INFO msg="lock: screen locked via direct dbus" method=kde-qdbus6 user=hana)"}, ""},
      {"dbus-send rows in order", nullptr, {{"dbus-send", only_gnome}}, kSessionList, {},
       {kList, kShow5, kKdeSend, kGnomeSend},
       {R"(level=INFO msg="lock: screen locked via direct dbus" method=gnome-dbus-send user=hana)"},
       ""},
      {"loginctl by session", nullptr, {}, kSessionList, {"5", "all"},
       {kList, kShow5, kLock5, kHint5},
       {R"(level=INFO msg="lock: screen locked via loginctl" session=5)"}, ""},
      {"no session list", nullptr, {{"qdbus6", "exit 0"}}, nullptr, {"5", "all"},
       {kList, kLockAll, kList},
       {R"(level=WARN msg="lockSession: could not find graphical session" err="loginctl list-sessions: exit status 1")",
        R"x(level=INFO msg="lock: screen locked via loginctl (no session id)")x",
        kUnavailable + R"("loginctl list-sessions: exit status 1: loginctl: complaint on stderr")"},
       ""},
      {"no graphical session", nullptr, {}, "", {"all"}, {kList, kLockAll, kList},
       {R"(level=WARN msg="lockSession: could not find graphical session" err="no active graphical session found")",
        R"x(level=INFO msg="lock: screen locked via loginctl (no session id)")x",
        kUnavailable + R"x("list match rules: exec: \"busctl\": executable file not found in $PATH")x"},
       ""},
      {"everything fails", nullptr,
       {{"qdbus6", "exit 1"}, {"qdbus", "exit 2"}, {"dbus-send", "exit 1"},
        {"xdg-screensaver", "kill -TERM $$"}},
       kSessionList, {},
       {kList, kShow5, kQdbus6, kQdbus, kKdeSend, kGnomeSend, kFreedesktopSend, kXdg, kLock5,
        kLockAll},
       {}, failed},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir(0755);
    testsupport::ScopedEnv path("PATH", dir.path().c_str());
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.own_bus);
    testsupport::LogCapture log;
    testsupport::WriteFakeLoginctl(dir.path());
    for (const auto& [name, body] : c.programs) testsupport::WriteFakeProgram(dir.path(), name, body);
    WriteFile(dir.path(), c.list ? "list" : "list-exit", c.list ? c.list : "1");
    WriteFile(dir.path(), "show-5", kSessionProps);
    for (const std::string& id : c.lock_exits) WriteFile(dir.path(), "lock-exit-" + id, "0");

    EXPECT_EQ(lockSession(SlowClock()).text(), c.want);
    EXPECT_EQ(ReadLines(dir.path() + "/calls"), c.calls);
    EXPECT_EQ(log.Records(), c.records);
  }
}

TEST_F(LockTest, OwnBusStepKeepsTheServicesEnvironmentAndIdentity) {
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/cmd-nobus");
  testsupport::WriteFakeProgram(dir_.path(), "qdbus6");
  ASSERT_TRUE(lockSession(SlowClock()).ok());
  std::vector<std::string> own;
  for (char** entry = environ; *entry != nullptr; ++entry) own.emplace_back(*entry);
  EXPECT_EQ(Lines("qdbus6.env"), own);
  EXPECT_EQ(Lines("qdbus6.id").at(0).substr(0, 4), "0 0 ");
}

// lockSession in a child running as `user`, as in a user unit: its error
// text ("" for none), or "child failed".
std::string LockSessionAs(const testsupport::TestUser& user) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "child failed";
  os::OwnFd ours(fds[0]);
  os::OwnFd theirs(fds[1]);
  pid_t pid = ::fork();
  if (pid == 0) {
    gid_t groups[] = {user.gid(), user.extra_gid()};
    if (::setgroups(2, groups) != 0 || ::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0) {
      ::_exit(2);
    }
    std::string text = lockSession(SlowClock()).text();
    ::_exit(testsupport::SendAll(theirs.get(), text) ? 0 : 3);
  }
  theirs.reset();
  testsupport::Received text = testsupport::ReadToEnd(ours.get());
  int status = 0;
  if (pid < 0 || os::RetryOnEintr([&] { return ::waitpid(pid, &status, 0); }) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.error != 0) {
    return "child failed";
  }
  return text.data;
}

// Step 3 reaches the session user's bus with two variables. A root service
// runs its programs as that user; the user's own service (the user unit)
// switches nothing, and could not: setgroups would fail, and nothing lock.
TEST_F(LockTest, UserBusStepRunsAsTheSessionUserWithTwoVariables) {
  testsupport::TestUser user;
  ASSERT_TRUE(user.ok());
  std::string uid = std::to_string(user.uid());
  std::string gid = std::to_string(user.gid());
  std::string as_user = uid + " " + gid + " " + gid + " " + std::to_string(user.extra_gid());
  struct IdentityCase {
    const char* name;
    bool service_is_user;
    std::string loginctl_runs_as;  // the start of loginctl.id
  };
  const IdentityCase cases[] = {
      {"root service", false, "0 0 "},
      {"the user's own service", true, uid + " " + gid + " "},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir(0755);
    ASSERT_EQ(::chown(dir.path().c_str(), user.uid(), user.gid()), 0);
    testsupport::ScopedEnv path("PATH", dir.path().c_str());
    testsupport::LogCapture log;
    testsupport::WriteFakeLoginctl(dir.path());
    WriteFile(dir.path(), "list", "5 " + uid + " " + user.name() + " seat0\n");
    WriteFile(dir.path(), "show-5", "State=active\nType=x11\nName=" + user.name() + "\nUser=" + uid);
    testsupport::WriteFakeProgram(dir.path(), "qdbus6");

    EXPECT_EQ(c.service_is_user ? LockSessionAs(user) : lockSession(SlowClock()).text(), "");
    EXPECT_EQ(log.Records(),
              std::vector<std::string>{
                  "level=INFO msg=\"lock: screen locked via direct dbus\" method=kde-qdbus6 user=" +
                  user.name()});
    EXPECT_EQ(ReadLines(dir.path() + "/qdbus6.env"), userSessionEnv(uid));
    EXPECT_EQ(ReadLines(dir.path() + "/qdbus6.id"), std::vector<std::string>{as_user});
    std::vector<std::string> loginctl = ReadLines(dir.path() + "/loginctl.id");
    ASSERT_FALSE(loginctl.empty());
    EXPECT_EQ(loginctl.at(0).substr(0, c.loginctl_runs_as.size()), c.loginctl_runs_as);
  }
}

}  // namespace
}  // namespace commands
