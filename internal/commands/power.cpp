#include "internal/commands/power.h"

#include <string>

#include "internal/commands/lock/sequence.h"
#include "internal/commands/runner/runner.h"
#include "internal/logging/logger.h"

namespace commands {

base::Error Execute(PowerCommand cmd) {
  switch (cmd) {
    case Shutdown:
      logging::Info("Executing shutdown");
      return run("systemctl", {"poweroff", "-i"});
    case Reboot:
      logging::Info("Executing reboot");
      return run("systemctl", {"reboot", "-i"});
    case Sleep:
      logging::Info("Executing sleep");
      return run("systemctl", {"suspend", "-i"});
    case Lock:
      logging::Info("Executing lock");
      return lockSession();
    default:
      // Fails before a record or a child: 4 gives "unknown power command: 4".
      return base::Error::New("unknown power command: " + std::to_string(cmd));
  }
}

}  // namespace commands
