// The lock-method table as the sequence, the confirmation and the system
// checks read it.
#include "internal/commands/lock/methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testsupport/netns.h"

namespace commands {
namespace {

TEST(LockMethods, OnlyXdgScreensaverNeedsIt) {
  for (const dbusMethod& method : dbusMethods) {
    EXPECT_EQ(MethodProvesLock(method.name), method.name != "xdg-screensaver") << method.name;
    EXPECT_EQ(method.proves_lock, method.name != "xdg-screensaver") << method.name;
  }
}

TEST(LockMethods, EveryScreenSaverOnceInTheOrderAsked) {
  std::vector<std::string> savers;
  for (const ScreenSaver& saver : TableScreenSavers()) {
    savers.push_back(saver.bus_name + " " + saver.path + " " + saver.iface);
  }
  EXPECT_EQ(savers, (std::vector<std::string>{
                        "org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver "
                        "org.freedesktop.ScreenSaver",
                        "org.gnome.ScreenSaver /org/gnome/ScreenSaver org.gnome.ScreenSaver",
                        "org.mate.ScreenSaver /org/mate/ScreenSaver org.mate.ScreenSaver",
                        "org.cinnamon.ScreenSaver /org/cinnamon/ScreenSaver org.cinnamon.ScreenSaver",
                        "org.xfce.ScreenSaver /org/xfce/ScreenSaver org.xfce.ScreenSaver",
                        "org.kde.screensaver /ScreenSaver org.freedesktop.ScreenSaver"}));
}

// The system checks hold the desktops against this list.
TEST(LockMethods, ProgramPrintsTheTableInOrder) {
  std::string rows;
  for (const dbusMethod& method : dbusMethods) {
    rows += method.name + "\t" + method.bin + "\t" + (method.proves_lock ? "yes" : "no") + "\n";
  }
  const std::string want =
      "kde-qdbus6\tqdbus6\tyes\n"
      "kde-qdbus\tqdbus\tyes\n"
      "kde-dbus-send\tdbus-send\tyes\n"
      "gnome-dbus-send\tdbus-send\tyes\n"
      "freedesktop-dbus-send\tdbus-send\tyes\n"
      "xdg-screensaver\txdg-screensaver\tno\n";
  EXPECT_EQ(rows, want);
  EXPECT_EQ(MethodList(), want);
  testsupport::ShResult printed = testsupport::Sh(std::string("'") + ZARNU_LOCK_METHODS_BINARY + "'");
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.output, want);
}

}  // namespace
}  // namespace commands
