// zarnu-arm-wake: arms magic-packet Wake-on-LAN on the primary interface, so
// that a machine put to sleep or shut down by a controller can be woken
// again. Run by zarnu-companion-wake.service before every sleep and every
// shutdown; logs to standard output like the service. Installed in
// /usr/libexec/zarnu-companion; it ignores its arguments.
//
// Exit status: 0 when magic-packet wake is on, 1 when it is not (the WARN
// record says why). The units ignore it: a machine that cannot be armed
// still sleeps and shuts down.
#include <unistd.h>

#include "internal/logging/logger.h"
#include "wake/arm.h"

int main() {
  logging::InstallDefault(STDOUT_FILENO);
  return wake::ArmWake() ? 0 : 1;
}
