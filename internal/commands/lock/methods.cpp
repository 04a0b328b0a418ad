#include "internal/commands/lock/methods.h"

#include <set>

namespace commands {

namespace {

// KDE's screen locker answers on the freedesktop interface under its own name.
const ScreenSaver kKdeScreenSaver = {"org.kde.screensaver", "/ScreenSaver",
                                     "org.freedesktop.ScreenSaver"};

}  // namespace

// dbus-send gets --print-reply so that it waits for the answer: without it,
// it exits 0 even when no such service is on the bus, and a missing KDE
// screen saver would count as locked.
// xdg-screensaver's success proves nothing: one of its branches sends the
// lock call without waiting for the answer, so it exits 0 when that failed.
// It is the only way here to MATE's, Cinnamon's and Xfce's screen savers.
const std::vector<dbusMethod> dbusMethods = {
    {"kde-qdbus6", "qdbus6", {"org.kde.screensaver", "/ScreenSaver", "Lock"}, true,
     {kKdeScreenSaver}},
    {"kde-qdbus", "qdbus", {"org.kde.screensaver", "/ScreenSaver", "Lock"}, true,
     {kKdeScreenSaver}},
    {"kde-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.kde.screensaver", "--type=method_call",
      "/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"},
     true,
     {kKdeScreenSaver}},
    {"gnome-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.gnome.ScreenSaver", "--type=method_call",
      "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock"},
     true,
     {{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"}}},
    {"freedesktop-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.freedesktop.ScreenSaver", "--type=method_call",
      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"},
     true,
     {{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
       "org.freedesktop.ScreenSaver"}}},
    {"xdg-screensaver",
     "xdg-screensaver",
     {"lock"},
     false,
     {{"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
      {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
      {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"}}},
};

bool MethodProvesLock(std::string_view name) {
  for (const dbusMethod& method : dbusMethods) {
    if (method.name == name) return method.proves_lock;
  }
  return true;
}

std::vector<ScreenSaver> TableScreenSavers() {
  std::vector<ScreenSaver> savers;
  std::set<std::string> seen;
  for (const dbusMethod& method : dbusMethods) {
    for (const ScreenSaver& saver : method.screen_savers) {
      if (seen.insert(saver.bus_name).second) savers.push_back(saver);
    }
  }
  return savers;
}

std::string MethodList() {
  std::string list;
  for (const dbusMethod& method : dbusMethods) {
    list += method.name + "\t" + method.bin + "\t" + (method.proves_lock ? "yes" : "no") + "\n";
  }
  return list;
}

}  // namespace commands
