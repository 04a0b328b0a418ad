// The lock methods: one table row per way of asking a session's screen saver
// to lock over its session bus, tried in the table's order (sequence.h).
//
// The table is the one place a method is described: the program and its
// arguments, whether its success proves a lock, and which screen savers can
// show its lock when asked GetActive. The lock sequence runs the rows, the
// confirmation (confirm.h) asks the rows' screen savers, and the program
// zarnu_lock_methods lists the rows for the system checks.
//
// dbusMethods is a constant table, built before main; the functions only
// read it and are safe from any thread.
#ifndef ZARNU_COMMANDS_LOCK_METHODS_H_
#define ZARNU_COMMANDS_LOCK_METHODS_H_

#include <string>
#include <string_view>
#include <vector>

namespace commands {

// A screen saver that answers org.*.ScreenSaver.GetActive on a session bus.
struct ScreenSaver {
  std::string bus_name;  // the name it owns
  std::string path;      // the object that answers
  std::string iface;
  // Where the bus can start a stand-in for the name on demand, the name
  // that must be on the bus too for a lock to take (GNOME Shell's stand-in
  // locks through the shell); empty: none such.
  std::string locks_through;
};

struct dbusMethod {
  std::string name;  // reported in the log
  std::string bin;   // looked up in PATH
  std::vector<std::string> args;
  // Whether exit status 0 shows that the screen locked; when not, the lock
  // is confirmed afterwards.
  bool proves_lock = true;
  // The screen savers whose GetActive can show this row's lock. One that
  // only this row reaches is described here; one that several rows reach,
  // on each of them.
  std::vector<ScreenSaver> screen_savers;
};

// Tried in this order.
extern const std::vector<dbusMethod> dbusMethods;

// The row's proves_lock; true for a name that is no row's.
bool MethodProvesLock(std::string_view name);

// Every screen saver a row names, each bus name once, in the order the
// confirmation asks them.
std::vector<ScreenSaver> TableScreenSavers();

// One line a row, in the order tried: NAME<TAB>PROGRAM<TAB>yes|no, where
// yes says that its success proves a lock.
std::string MethodList();

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_METHODS_H_
