// The doctor's "power" check: whether logind will carry out the service's
// shutdown, reboot and sleep.
//
// The service asks logind through `systemctl poweroff|reboot|suspend -i`, as
// whoever runs it: root for the system unit, the user for a user unit (found
// as the port check finds the owner of UDP 20388). logind's CanPowerOff,
// CanReboot and CanSuspend, asked as that identity with `busctl` (as root
// the doctor takes that user's identity; as another user it cannot, and
// says so), say whether each would go through: "challenge" means the
// service's request fails with "interactive authentication required", "na"
// that the machine has no such state (a VM without sleep states). A user
// instance cannot ignore other users' block inhibitors (ListInhibitors).
//
// ReadPower gathers, JudgePower judges. Single-threaded.
#ifndef ZARNU_CTL_DOCTOR_POWER_H_
#define ZARNU_CTL_DOCTOR_POWER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "ctl/doctor/finding.h"

namespace doctor {

struct Inhibitor {
  std::string what;  // "shutdown:sleep:idle"
  std::string who;
  std::string why;
  std::string mode;  // "block" or "delay"
  uid_t uid = 0;
  pid_t pid = 0;
};

struct PowerFacts {
  std::string who;             // the service's user: "root" or a login name
  uid_t uid = 0;
  std::string asked_as;        // whom logind was asked as, when not `who`
  std::string error;           // logind could not be asked: why
  std::string can_power_off;   // logind's answers: yes, no, challenge, na
  std::string can_reboot;
  std::string can_suspend;
  std::vector<Inhibitor> inhibitors;
  bool inhibitors_read = true;
};

std::vector<Finding> JudgePower(const PowerFacts& facts);

// The reply of busctl's ListInhibitors, "a(ssssuu) N ..."; nullopt when it
// is not one.
std::optional<std::vector<Inhibitor>> ParseInhibitors(const std::string& reply);

// busctl's reply to a CanX call, `s "yes"` -> "yes"; nullopt otherwise.
std::optional<std::string> ParseBusText(const std::string& reply);

PowerFacts ReadPower();

std::vector<Finding> CheckPower();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_POWER_H_
