// The open-file limit: raised for the service, restored for its children.
//
// RaiseOpenFileLimit is called once at start, before any thread exists; it
// raises the soft RLIMIT_NOFILE to the hard limit and remembers the original,
// which OriginalOpenFileLimit returns afterwards (the current limit when it
// was never called). Nothing is owned but that copy of the original.
// Reading is safe from any thread, and from a child between fork and exec.
#ifndef ZARNU_OS_LIMITS_H_
#define ZARNU_OS_LIMITS_H_

#include <sys/resource.h>

namespace os {

void RaiseOpenFileLimit();
const rlimit& OriginalOpenFileLimit();

}  // namespace os

#endif  // ZARNU_OS_LIMITS_H_
