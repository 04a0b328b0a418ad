// zarnu-arm-wake's work: turn magic-packet wake on for the primary interface
// (the one whose MAC the device query gives), keeping the modes already set,
// and say in the log what was armed or why nothing was.
//
// ArmWake reads the kernel afresh (rtnetlink, then the ethtool netlink) and
// keeps nothing; one thread. The reasons are pure functions of what the
// kernel answered, kept apart so that they can be tested as a table.
#ifndef ZARNU_WAKE_ARM_H_
#define ZARNU_WAKE_ARM_H_

#include <stdint.h>

#include <string>

namespace wake {

// Why the device cannot be armed, from the errno the kernel refused a
// reading (`reading` true) or a setting of the wake modes with.
std::string RefusalReason(bool reading, int refused);

// Logs INFO "Wake-on-LAN armed" or WARN "Wake-on-LAN not armed"; true when
// magic-packet wake is on at the end.
bool ArmWake();

}  // namespace wake

#endif  // ZARNU_WAKE_ARM_H_
