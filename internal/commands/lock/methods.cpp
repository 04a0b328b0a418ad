#include "internal/commands/lock/methods.h"

#include <set>

namespace commands {

namespace {

// The screen savers, each named once, in the order the confirmation asks
// them: the freedesktop name first, which KDE's and GNOME's lockers may own
// beside their own.
const ScreenSaver kFreedesktop = {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.ScreenSaver", ""};
// The bus starts GNOME Shell's stand-in for org.gnome.ScreenSaver, which
// locks only while the shell's ScreenShield is there.
const ScreenSaver kGnome = {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                            "org.gnome.ScreenSaver", "org.gnome.Shell.ScreenShield"};
const ScreenSaver kMate = {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver",
                           ""};
const ScreenSaver kCinnamon = {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver",
                               "org.cinnamon.ScreenSaver", ""};
const ScreenSaver kXfce = {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver",
                           ""};
// KDE's screen locker answers on the freedesktop interface under its own name.
const ScreenSaver kKde = {"org.kde.screensaver", "/ScreenSaver", "org.freedesktop.ScreenSaver", ""};
const ScreenSaver* const kAskOrder[] = {&kFreedesktop, &kGnome, &kMate, &kCinnamon, &kXfce, &kKde};

}  // namespace

// dbus-send gets --print-reply so that it waits for the answer: without it,
// it exits 0 even when no such service is on the bus, and a missing KDE
// screen saver would count as locked.
// xdg-screensaver's success proves nothing: one of its branches sends the
// lock call without waiting for the answer, so it exits 0 when that failed.
// It is the only way here to MATE's, Cinnamon's and Xfce's screen savers.
const std::vector<dbusMethod> dbusMethods = {
    {"kde-qdbus6", "qdbus6", {"org.kde.screensaver", "/ScreenSaver", "Lock"}, true,
     {kKde}},
    {"kde-qdbus", "qdbus", {"org.kde.screensaver", "/ScreenSaver", "Lock"}, true,
     {kKde}},
    {"kde-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.kde.screensaver", "--type=method_call",
      "/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"},
     true,
     {kKde}},
    {"gnome-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.gnome.ScreenSaver", "--type=method_call",
      "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock"},
     true,
     {kGnome}},
    {"freedesktop-dbus-send",
     "dbus-send",
     {"--session", "--print-reply", "--dest=org.freedesktop.ScreenSaver", "--type=method_call",
      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.Lock"},
     true,
     {kFreedesktop}},
    {"xdg-screensaver",
     "xdg-screensaver",
     {"lock"},
     false,
     {kMate, kCinnamon, kXfce}},
};

bool MethodProvesLock(std::string_view name) {
  for (const dbusMethod& method : dbusMethods) {
    if (method.name == name) return method.proves_lock;
  }
  return true;
}

std::vector<ScreenSaver> TableScreenSavers() {
  std::set<std::string> named;
  for (const dbusMethod& method : dbusMethods) {
    for (const ScreenSaver& saver : method.screen_savers) named.insert(saver.bus_name);
  }
  std::vector<ScreenSaver> savers;
  for (const ScreenSaver* saver : kAskOrder) {
    if (named.count(saver->bus_name) != 0) savers.push_back(*saver);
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
