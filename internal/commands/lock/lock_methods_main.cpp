// zarnu_lock_methods: prints the lock-method table (methods.h), one row a
// line in the order tried, for the system checks to hold the real desktops
// against. Not installed.
#include <stdio.h>

#include <string>

#include "internal/commands/lock/methods.h"

int main() {
  std::string list = commands::MethodList();
  if (fwrite(list.data(), 1, list.size(), stdout) != list.size() || fflush(stdout) != 0) return 1;
  return 0;
}
