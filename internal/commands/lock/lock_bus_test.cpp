// The lock sequence against real buses: a session bus of a test user, with
// dbus-test-tool standing in for a screen saver, and a system bus of the
// test's own, where dbus-monitor stands in for a locker that waits for
// logind's Lock signal. busctl is the real one; loginctl is a fake.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "internal/commands/lock/facts.h"
#include "internal/commands/lock/listeners.h"
#include "internal/commands/lock/methods.h"
#include "internal/commands/lock/sequence.h"
#include "internal/commands/lock/user.h"
#include "internal/commands/runner/runner.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/slow_clock.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_user.h"

namespace commands {
namespace {

using testsupport::ReadLines;
using testsupport::WriteFile;

// A record's quoted or bare attribute, from its logfmt line.
std::string Attr(const std::string& line, const std::string& key) {
  std::string record = " " + line;
  size_t at = record.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  if (record[at] == '"') return record.substr(at + 1, record.find('"', at + 1) - at - 1);
  return record.substr(at, record.find(' ', at) - at);
}

// "RECORD | METHOD | WARN" of a prediction, and of what the sequence wrote.
std::string Told(const LockPrediction& p) {
  return std::string(StepRecord(p.step)) + " | " + p.method + " | " +
         std::string(OutcomeRecord(p.outcome));
}
std::string Told(const std::vector<std::string>& records) {
  std::string info, method, warn;
  for (const std::string& record : records) {
    if (Attr(record, "level") == "INFO" && info.empty()) {
      info = Attr(record, "msg");
      method = Attr(record, "method");
      if (method.empty()) method = "loginctl";
    }
    if (Attr(record, "level") == "WARN" && !info.empty()) warn = Attr(record, "msg");
  }
  return info + " | " + method + " | " + warn;
}

ConfirmClock SlowClock() { return {testsupport::SlowNow, testsupport::SlowSleep}; }

class RealBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    uid_ = std::to_string(user_.uid());
    runtime_dir_ = "/run/user/" + uid_;
    // Where systemd never ran (a chroot, a container, a CI image) there is
    // no /run/user: it is made as systemd's tmpfiles.d line "d /run/user
    // 0755 root root" makes it, then the user's own directory as logind
    // does. These tests run one at a time (see CMakeLists.txt), so what one
    // makes is its own to remove.
    if (::access(kRunUser, F_OK) != 0) {
      ASSERT_TRUE(testsupport::Succeeded(::mkdir(kRunUser, 0755))) << kRunUser;
      made_run_user_ = true;
      ASSERT_TRUE(testsupport::Succeeded(::chmod(kRunUser, 0755)));  // whatever the umask
    }
    // A fresh uid: the directory is ours to make and remove.
    ASSERT_NE(::access(runtime_dir_.c_str(), F_OK), 0) << runtime_dir_ << " exists";
    ASSERT_TRUE(testsupport::Succeeded(::mkdir(runtime_dir_.c_str(), 0700))) << runtime_dir_;
    made_runtime_dir_ = true;
    ASSERT_TRUE(testsupport::Succeeded(::chown(runtime_dir_.c_str(), user_.uid(), user_.gid())));
    bus_address_ = "unix:path=" + runtime_dir_ + "/bus";
    bus_ = std::make_unique<testsupport::ServiceProcess>(AsUser(
        {"/usr/bin/dbus-daemon", "--session", "--address=" + bus_address_, "--nofork", "--print-address"}));
    ASSERT_TRUE(bus_->WaitForOutput("unix:path=")) << bus_->Output();
    WriteFile(dir_.path(), "system.conf", SystemBusConfig());
    system_bus_ = std::make_unique<testsupport::ServiceProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + dir_.path() + "/system.conf", "--nofork",
        "--print-address", "--syslog-only"});
    ASSERT_TRUE(system_bus_->WaitForOutput("unix:path=")) << system_bus_->Output();

    // Only dbus-send of the table is installed; loginctl knows the user's session.
    testsupport::WriteFakeLoginctl(dir_.path());
    ASSERT_TRUE(testsupport::Succeeded(::symlink("/usr/bin/dbus-send",
                                                 (dir_.path() + "/dbus-send").c_str())));
    ASSERT_TRUE(testsupport::Succeeded(::symlink("/usr/bin/busctl", (dir_.path() + "/busctl").c_str())));
    WriteFile(dir_.path(), "list", "7 " + uid_ + " " + user_.name() + " seat0 tty7\n");
    WriteFile(dir_.path(), "show-7",
              "State=active\nType=wayland\nName=" + user_.name() + "\nUser=" + uid_ + "\n");
  }

  void TearDown() override {
    locker_.reset();
    screen_saver_.reset();
    system_bus_.reset();
    bus_.reset();
    if (made_runtime_dir_) testsupport::Sh("/bin/rm -rf '" + runtime_dir_ + "'");
    if (made_run_user_) {
      EXPECT_TRUE(testsupport::Succeeded(::rmdir(kRunUser))) << kRunUser;
    }
  }

  std::vector<std::string> AsUser(std::vector<std::string> argv) const {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + uid_,
                                     "--regid=" + std::to_string(user_.gid()), "--init-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Starts the stand-in and waits until the bus knows its name.
  bool StartScreenSaver(const std::string& name) {
    screen_saver_ = std::make_unique<testsupport::ServiceProcess>(
        AsUser({"/usr/bin/dbus-test-tool", "echo", "--name=" + name}),
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_address_});
    std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + bus_address_ + " /usr/bin/setpriv --reuid=" +
                      uid_ + " --regid=" + std::to_string(user_.gid()) +
                      " --init-groups /usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus"
                      " / org.freedesktop.DBus.GetNameOwner string:" + name;
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (testsupport::Sh(ask).status == 0) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  // As a session's locker would: the user's own connection, waiting for
  // logind's Lock signal. Returns once the bus shows its rule.
  bool StartLockListener(const std::string& rule, const std::string& session_id) {
    locker_ = std::make_unique<testsupport::ServiceProcess>(
        AsUser({"/usr/bin/dbus-monitor", "--system", rule}),
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_address_});
    for (int attempt = 0; attempt < 200; ++attempt) {
      base::Result<bool> heard = Listened(session_id, uid_);
      if (heard.ok() && heard.value()) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  static base::Result<bool> Listened(const std::string& session_id, const std::string& uid) {
    return LockListened({{"", uid, session_id, ""}}, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }

  // Anyone may connect and own names; root may read the bus's statistics.
  std::string SystemBusConfig() const {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>system</type><auth>EXTERNAL</auth>\n"
      "<listen>" + system_bus_address_ + "</listen>\n"
      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
      "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>\n"
      "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>\n"
      "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>\n"
      "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy>\n"
      "</busconfig>\n";
  }

  static constexpr const char* kRunUser = "/run/user";
  testsupport::TestUser user_;
  std::string uid_;
  std::string runtime_dir_;
  bool made_run_user_ = false;
  bool made_runtime_dir_ = false;
  std::string bus_address_;
  std::unique_ptr<testsupport::ServiceProcess> bus_;
  std::unique_ptr<testsupport::ServiceProcess> screen_saver_;
  std::unique_ptr<testsupport::ServiceProcess> system_bus_;
  std::unique_ptr<testsupport::ServiceProcess> locker_;
  testsupport::TempDir dir_{0755};
  std::string system_bus_address_ = "unix:path=" + dir_.path() + "/system_bus";
  testsupport::ScopedEnv path_{"PATH", dir_.path().c_str()};
  testsupport::ScopedEnv system_bus_env_{"DBUS_SYSTEM_BUS_ADDRESS", system_bus_address_.c_str()};
  testsupport::ScopedEnv own_bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
};

TEST_F(RealBusTest, GnomeScreenSaverLocksThroughTheUsersBus) {
  ASSERT_TRUE(StartScreenSaver("org.gnome.ScreenSaver"));
  // The bus refuses root: step 3 works only as the session's user.
  EXPECT_FALSE(runWithEnv(userSessionEnv(uid_), "dbus-send", dbusMethods[3].args).ok());
  testsupport::LogCapture log;

  ASSERT_TRUE(lockSession(SlowClock()).ok());
  // Without the KDE service, the kde-dbus-send row must not count as locked.
  EXPECT_EQ(log.Records(),
            std::vector<std::string>{
                "level=INFO msg=\"lock: screen locked via direct dbus\" method=gnome-dbus-send user=" +
                user_.name()});
  EXPECT_EQ(ReadLines(dir_.path() + "/calls").size(), 2u);  // list and show, no lock step
}

TEST_F(RealBusTest, NoScreenSaverMovesOnToLoginctlAndWarnsWhenNothingListens) {
  WriteFile(dir_.path(), "lock-exit-7", "0");
  testsupport::LogCapture log;

  ASSERT_TRUE(lockSession(SlowClock()).ok());
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{
                R"(level=INFO msg="lock: screen locked via loginctl" session=7)",
                R"(level=WARN msg="lockSession: lock requested but not confirmed" method=loginctl session=7)"}));
}

TEST_F(RealBusTest, ALockerWaitingForTheSessionsLockConfirmsIt) {
  WriteFile(dir_.path(), "lock-exit-7", "0");
  ASSERT_TRUE(StartLockListener(
      "type='signal',interface='org.freedesktop.login1.Session',member='Lock',"
      "path='/org/freedesktop/login1/session/_37'", "7"));
  EXPECT_FALSE(Listened("8", uid_).value());
  testsupport::LogCapture log;

  ASSERT_TRUE(lockSession(SlowClock()).ok());
  EXPECT_EQ(log.Records(),
            std::vector<std::string>{R"(level=INFO msg="lock: screen locked via loginctl" session=7)"});
}

TEST_F(RealBusTest, AListenerCountsForItsOwnUserOnly) {
  ASSERT_TRUE(StartLockListener(
      "type='signal',interface='org.freedesktop.login1.Session',member='Lock'", "8"));
  EXPECT_FALSE(Listened("8", "0").value());
}

TEST_F(RealBusTest, WithNoGraphicalSessionOnlyTheUserAtASeatConfirms) {
  // sway started from a console login: a session of Type tty at seat0, and
  // an SSH login: no seat. Either way no graphical session is found, and
  // `loginctl lock-sessions` locks.
  struct SeatCase {
    const char* seat;
    std::vector<std::string> after;  // the records after the lock's
  };
  const SeatCase cases[] = {
      {"seat0", {}},
      {"", {R"(level=WARN msg="lockSession: lock requested but not confirmed" method=loginctl session="")"}},
  };
  WriteFile(dir_.path(), "lock-exit-all", "0");
  ASSERT_TRUE(StartLockListener(
      "type='signal',interface='org.freedesktop.login1.Session',member='Lock'", "9"));
  for (const SeatCase& c : cases) {
    SCOPED_TRACE(std::string("seat ") + c.seat);
    WriteFile(dir_.path(), "list", "9 " + uid_ + " " + user_.name() + " " + c.seat + "\n");
    WriteFile(dir_.path(), "show-9",
              "State=active\nType=tty\nSeat=" + std::string(c.seat) + "\nName=" + user_.name() +
                  "\nUser=" + uid_ + "\n");
    testsupport::LogCapture log;

    ASSERT_TRUE(lockSession(SlowClock()).ok());
    std::vector<std::string> want = {
        R"(level=WARN msg="lockSession: could not find graphical session" err="no active graphical session found")",
        R"x(level=INFO msg="lock: screen locked via loginctl (no session id)")x"};
    want.insert(want.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(log.Records(), want);
  }
}

TEST_F(RealBusTest, XdgScreensaverIsNotTakenAtItsWord) {
  // The mixed machine: the tool exits 0, a screen saver owns its name on
  // the bus, and nothing is active.
  testsupport::WriteFakeProgram(dir_.path(), "xdg-screensaver");
  ASSERT_TRUE(StartScreenSaver("org.mate.ScreenSaver"));
  testsupport::ServiceProcess calls(
      AsUser({"/usr/bin/dbus-monitor", "--session", "type='method_call',member='GetActive'"}),
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_address_});
  ASSERT_TRUE(calls.WaitForOutput("NameAcquired")) << calls.Output();
  testsupport::LogCapture log;

  ASSERT_TRUE(lockSession(SlowClock()).ok());
  // Asked, as the user, of the one screen saver on the bus.
  EXPECT_TRUE(calls.WaitForOutput("destination=org.mate.ScreenSaver")) << calls.Output();
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{
                "level=INFO msg=\"lock: screen locked via direct dbus\" method=xdg-screensaver user=" +
                    user_.name(),
                R"(level=WARN msg="lockSession: lock requested but not confirmed" method=xdg-screensaver session=7)"}));
}

// xscreensaver is asked on the display of the environment that names the
// bus, as the session's user: the user's bus alone names no display. An X
// authority file in /tmp is out of the user unit's reach.
TEST_F(RealBusTest, XScreenSaverIsAskedOnTheDisplayTheBusEnvironmentNames) {
  testsupport::WriteFakeProgram(
      dir_.path(), "xscreensaver-command",
      "[ \"$DISPLAY\" = :5 ] && [ \"$XAUTHORITY\" != /dev/null ] ||\n"
      "  { echo \"xscreensaver-command: can't open display\" >&2; exit 1; }\n"
      "echo \"XScreenSaver 6.06\"");
  base::Result<UserIdentity> user = LookupUser(uid_);
  ASSERT_TRUE(user.ok());
  std::vector<std::string> env = userSessionEnv(uid_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

  EXPECT_FALSE(ReadBus(env, &user.value(), deadline).xscreensaver);
  env.push_back("DISPLAY=:5");
  BusFacts bus = ReadBus(env, &user.value(), deadline);
  EXPECT_TRUE(bus.xscreensaver);
  ASSERT_TRUE(bus.names.has_value()) << bus.unreadable;
  EXPECT_EQ(ReadLines(dir_.path() + "/calls").back(), "xscreensaver-command -version");
  EXPECT_EQ(ReadLines(dir_.path() + "/xscreensaver-command.id").at(0).rfind(uid_ + " ", 0), 0u);

  struct AuthCase {
    const char* xauthority;
    bool answers;
  };
  const AuthCase cases[] = {{"/home/u/.Xauthority", true}, {"/tmp/xauth_UiERDv", false}};
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.xauthority);
    std::vector<std::string> with_auth = env;
    with_auth.push_back(std::string("XAUTHORITY=") + c.xauthority);
    EXPECT_EQ(ReadBus(with_auth, &user.value(), deadline).xscreensaver, c.answers);
  }
}

// The prediction from the facts read beforehand names the step, the method
// and the record that the lock then writes.
TEST_F(RealBusTest, ThePredictionIsWhatTheLockThenDoes) {
  struct AgreeCase {
    const char* name;
    const char* screen_saver;  // on the user's bus; empty: none
    bool listener;             // a locker waits for the session's Lock
    std::string want;
  };
  const AgreeCase cases[] = {
      {"a screen saver on the user's bus", "org.gnome.ScreenSaver", false,
       "lock: screen locked via direct dbus | gnome-dbus-send | "},
      {"nothing on the bus, a locker on logind's Lock", "", true,
       "lock: screen locked via loginctl | loginctl | "},
      {"nothing at all", "", false,
       "lock: screen locked via loginctl | loginctl | lockSession: lock requested but not confirmed"},
  };
  WriteFile(dir_.path(), "lock-exit-7", "0");
  for (const AgreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    screen_saver_.reset();
    locker_.reset();
    if (*c.screen_saver) {
      ASSERT_TRUE(StartScreenSaver(c.screen_saver));
    }
    if (c.listener) {
      ASSERT_TRUE(StartLockListener(
          "type='signal',interface='org.freedesktop.login1.Session',member='Lock'", "7"));
    }
    LockFacts facts = ReadLockFacts(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(facts.session.sessionID, "7");
    EXPECT_EQ(facts.user_bus.installed, (std::set<std::string>{"dbus-send"}));
    ASSERT_TRUE(facts.user_bus.names.has_value()) << facts.user_bus.unreadable;
    std::string predicted = Told(PredictLock(facts));
    testsupport::LogCapture log;

    ASSERT_TRUE(lockSession(SlowClock()).ok());
    EXPECT_EQ(predicted, c.want);
    EXPECT_EQ(Told(log.Records()), c.want);
  }
}

}  // namespace
}  // namespace commands
