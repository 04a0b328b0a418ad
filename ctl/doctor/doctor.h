// `zarnu-ctl doctor`: whether the controller can reach this machine, lock
// it, put it to sleep and wake it again, and if not, why.
//
// RunDoctor runs every check in the order a user reads them (who serves the
// port, the firewall, what the controller will see, waking, locking, power
// commands, what came in) and returns their findings. It only reads: it
// never locks, sends a power command or changes a setting. What it cannot
// read as the user it runs as, it says (a warning), rather than guess.
//
// Each check lives in a module of its own beside this one: the reading of
// the machine apart from a judging function over plain data, which the
// tests drive with tables.
//
// Not thread-safe: checks run programs and read /proc one after another.
#ifndef ZARNU_CTL_DOCTOR_DOCTOR_H_
#define ZARNU_CTL_DOCTOR_DOCTOR_H_

#include <vector>

#include "ctl/doctor/finding.h"

namespace doctor {

std::vector<Finding> RunDoctor();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_DOCTOR_H_
