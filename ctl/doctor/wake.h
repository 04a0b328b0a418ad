// The doctor's "wake" check: whether the primary interface can wake the
// machine on a magic packet, and whether the package arms it.
//
// The interface is the service's choice; its modes are read through the
// service's ethtool netlink code (reading needs no privilege); the arming is
// the state of zarnu-companion-wake.service and zarnu-companion-wake-sleep.service.
// A device may list magic-packet wake and still refuse to be armed, because
// it cannot wake the system (QEMU's e1000): the doctor does not try, but
// reads what zarnu-arm-wake last recorded for the interface. Wi-Fi is said
// plainly: its wake is WoWLAN, not this.
//
// ReadWake gathers, JudgeWake judges. Single-threaded.
#ifndef ZARNU_CTL_DOCTOR_WAKE_H_
#define ZARNU_CTL_DOCTOR_WAKE_H_

#include <optional>
#include <string>
#include <vector>

#include "ctl/doctor/finding.h"
#include "internal/network/ethtool.h"

namespace doctor {

struct WakeFacts {
  std::string interface;  // empty: no primary interface
  bool wifi = false;
  std::string error;  // the settings could not be read: why
  int refused = 0;    // the errno the kernel refused the reading with
  network::WakeSettings wake;
  // Why zarnu-arm-wake's last record for this interface says it was not
  // armed; empty when it was armed, or there is no such record.
  std::string not_armed;
  std::string armed;        // UnitFileState of zarnu-companion-wake.service; empty: unknown
  std::string sleep_armed;  // the same of zarnu-companion-wake-sleep.service
};

std::vector<Finding> JudgeWake(const WakeFacts& facts);

WakeFacts ReadWake();

std::vector<Finding> CheckWake();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_WAKE_H_
