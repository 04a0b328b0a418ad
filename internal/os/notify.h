// Readiness for the service manager: one "READY=1" datagram to the AF_UNIX
// socket that systemd names in $NOTIFY_SOCKET when a unit has Type=notify.
//
// A socket name starting with '/' is a filesystem path; one starting with '@'
// is in the abstract namespace ('@' stands for the leading NUL byte). An unset
// or empty name means no service manager waits: nothing is sent and the
// result is ok. Each call opens its own socket and closes it before
// returning; nothing is kept. The variable is left in the environment, but
// no child gets it (commands::InheritedEnvironment): systemd would take a
// child's notification as the service's, and log each one it refuses.
//
// No send blocks. When the manager's queue is full (it reads slowly, or
// another sender filled it), the call calls `on_full` once and waits for
// room, at most `wait`, then fails with "notify NAME: queue still full after
// 90000 ms". So a caller that must not stop, such as a thread that serves,
// passes a zero wait; a thread with nothing else to do may wait.
//
// Stateless; safe from any thread, as long as no thread changes the
// environment meanwhile (the service never does).
#ifndef ZARNU_OS_NOTIFY_H_
#define ZARNU_OS_NOTIFY_H_

#include <chrono>
#include <string_view>

#include "internal/base/error.h"

namespace os {

// Sends "READY=1" to the socket named by $NOTIFY_SOCKET, if any.
base::Error NotifyReady(std::chrono::milliseconds wait = {}, void (*on_full)() = nullptr);

// Sends "READY=1" to `socket_name` (in the form of $NOTIFY_SOCKET); ok and
// nothing sent when it is empty. Fails for a name that is neither a path nor
// an abstract name, or too long for a socket address.
base::Error NotifyReadyTo(std::string_view socket_name, std::chrono::milliseconds wait = {},
                          void (*on_full)() = nullptr);

}  // namespace os

#endif  // ZARNU_OS_NOTIFY_H_
