// The dbus-send rows against a real session bus of a test user, with
// dbus-test-tool standing in for a screen saver.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "internal/commands/lock.h"
#include "internal/commands/runner.h"
#include "internal/commands/testutil.h"
#include "internal/testsupport/env.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/succeeded.h"

namespace commands {
namespace {

using testing::readLines;
using testing::writeFile;

class RealBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    uid_ = std::to_string(user_.uid());
    runtimeDir_ = "/run/user/" + uid_;
    // Where systemd never ran (a chroot, a container, a CI image) there is
    // no /run/user: it is made as systemd's tmpfiles.d line "d /run/user
    // 0755 root root" makes it, then the user's own directory as logind
    // does. These tests run one at a time (see CMakeLists.txt), so what one
    // makes is its own to remove.
    if (::access(kRunUser, F_OK) != 0) {
      ASSERT_TRUE(testsupport::Succeeded(::mkdir(kRunUser, 0755))) << kRunUser;
      madeRunUser_ = true;
      ASSERT_TRUE(testsupport::Succeeded(::chmod(kRunUser, 0755)));  // whatever the umask
    }
    // A fresh uid: the directory is ours to make and remove.
    ASSERT_NE(::access(runtimeDir_.c_str(), F_OK), 0) << runtimeDir_ << " exists";
    ASSERT_TRUE(testsupport::Succeeded(::mkdir(runtimeDir_.c_str(), 0700))) << runtimeDir_;
    madeRuntimeDir_ = true;
    ASSERT_TRUE(testsupport::Succeeded(::chown(runtimeDir_.c_str(), user_.uid(), user_.gid())));
    busAddress_ = "unix:path=" + runtimeDir_ + "/bus";
    bus_ = std::make_unique<testsupport::ServiceProcess>(asUser(
        {"/usr/bin/dbus-daemon", "--session", "--address=" + busAddress_, "--nofork", "--print-address"}));
    ASSERT_TRUE(bus_->WaitForOutput("unix:path=")) << bus_->Output();

    // Only dbus-send of the table is installed; loginctl knows the user's session.
    testing::writeFakeLoginctl(dir_.path());
    ASSERT_TRUE(testsupport::Succeeded(::symlink("/usr/bin/dbus-send",
                                                 (dir_.path() + "/dbus-send").c_str())));
    writeFile(dir_.path(), "list", "7 " + uid_ + " " + user_.name() + " seat0 tty7\n");
    writeFile(dir_.path(), "show-7",
              "State=active\nType=wayland\nName=" + user_.name() + "\nUser=" + uid_ + "\n");
  }

  void TearDown() override {
    screenSaver_.reset();
    bus_.reset();
    if (madeRuntimeDir_) testsupport::Sh("/bin/rm -rf '" + runtimeDir_ + "'");
    if (madeRunUser_) {
      EXPECT_TRUE(testsupport::Succeeded(::rmdir(kRunUser))) << kRunUser;
    }
  }

  std::vector<std::string> asUser(std::vector<std::string> argv) const {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + uid_,
                                     "--regid=" + std::to_string(user_.gid()), "--init-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Starts the stand-in and waits until the bus knows its name.
  bool startScreenSaver(const std::string& name) {
    screenSaver_ = std::make_unique<testsupport::ServiceProcess>(
        asUser({"/usr/bin/dbus-test-tool", "echo", "--name=" + name}),
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + busAddress_});
    std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + busAddress_ + " /usr/bin/setpriv --reuid=" +
                      uid_ + " --regid=" + std::to_string(user_.gid()) +
                      " --init-groups /usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus"
                      " / org.freedesktop.DBus.GetNameOwner string:" + name;
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (testsupport::Sh(ask).status == 0) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  static constexpr const char* kRunUser = "/run/user";
  testing::testUser user_;
  std::string uid_;
  std::string runtimeDir_;
  bool madeRunUser_ = false;
  bool madeRuntimeDir_ = false;
  std::string busAddress_;
  std::unique_ptr<testsupport::ServiceProcess> bus_;
  std::unique_ptr<testsupport::ServiceProcess> screenSaver_;
  testsupport::TempDir dir_{0755};
  testsupport::ScopedEnv path_{"PATH", dir_.path().c_str()};
  testsupport::ScopedEnv ownBus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
};

TEST_F(RealBusTest, GnomeScreenSaverLocksThroughTheUsersBus) {
  ASSERT_TRUE(startScreenSaver("org.gnome.ScreenSaver"));
  // The bus refuses root: step 3 works only as the session's user.
  EXPECT_FALSE(runWithEnv(userSessionEnv(uid_), "dbus-send", dbusMethods[3].args).ok());
  testing::logCapture log;

  ASSERT_TRUE(lockSession().ok());
  // Without the KDE service, the kde-dbus-send row must not count as locked.
  EXPECT_EQ(log.records(),
            std::vector<std::string>{
                "level=INFO msg=\"lock: screen locked via direct dbus\" method=gnome-dbus-send user=" +
                user_.name()});
  EXPECT_EQ(readLines(dir_.path() + "/calls").size(), 2u);  // list and show, no lock step
}

TEST_F(RealBusTest, NoScreenSaverMovesOnToLoginctl) {
  writeFile(dir_.path(), "lock-exit-7", "0");
  testing::logCapture log;

  ASSERT_TRUE(lockSession().ok());
  EXPECT_EQ(log.records(),
            std::vector<std::string>{R"(level=INFO msg="lock: screen locked via loginctl" session=7)"});
}

}  // namespace
}  // namespace commands
