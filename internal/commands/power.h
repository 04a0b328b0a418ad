// Power command dispatch: a command code to its action.
//
// Shutdown, reboot and sleep run `systemctl poweroff|reboot|suspend -i`;
// lock runs the screen lock sequence. Blocks until the action is over.
// Runs child programs; call from one thread at a time (the UDP receiver).
#ifndef ZARNU_COMMANDS_POWER_H_
#define ZARNU_COMMANDS_POWER_H_

#include "internal/base/error.h"
#include "internal/wire/protocol.h"

namespace commands {

// The codes are the protocol's (protocol.h).
using wire::PowerCommand;
using wire::Shutdown;
using wire::Reboot;
using wire::Sleep;
using wire::Lock;

// No error when the action succeeded; the action's error unchanged; or
// "unknown power command: N" for any other code.
base::Error Execute(PowerCommand cmd);

}  // namespace commands

#endif  // ZARNU_COMMANDS_POWER_H_
