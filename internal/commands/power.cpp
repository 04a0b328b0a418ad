// Placeholder until power actions land.
#include "internal/commands/power.h"

#include <string>

namespace commands {
base::Error Execute(PowerCommand cmd) {
  return base::Error::New("unknown power command: " + std::to_string(cmd));
}
}  // namespace commands
