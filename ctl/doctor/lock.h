// The doctor's "lock" check: what a lock datagram would do now, without
// locking.
//
// For the graphical session the service would lock (the first active one,
// as discovery finds it) the finding names the step and method that would
// take the lock and how its record would read, predicted by the lock
// sequence's own decision (internal/commands/lock/plan.h) over the facts
// its own readers gather (facts.h). With no graphical session it says what
// the last step, `loginctl lock-sessions`, would do; every other graphical
// session is named as one a datagram leaves alone. confirmed is ok; not
// confirmed where the doctor could not look is a warning; nothing that
// would lock it, or a lock nothing could confirm, fails with what to
// install or run. Run as a user, another user's bus is out of reach: it
// says so.
//
// The fact reads "WHO: METHOD would take the lock (\"RECORD\"), OUTCOME"
// with OUTCOME "confirmed", "not confirmed" or "confirmation unavailable",
// then ": why" where there is one; the system checks read it so.
//
// JudgeLockScene is pure; CheckLock runs loginctl and busctl one at a time,
// each bounded, in the calling thread.
#ifndef ZARNU_CTL_DOCTOR_LOCK_H_
#define ZARNU_CTL_DOCTOR_LOCK_H_

#include <string>
#include <vector>

#include "ctl/doctor/finding.h"
#include "internal/commands/lock/plan.h"

namespace doctor {

struct LockScene {
  commands::LockFacts facts;
  std::string desktop;  // the session's Desktop property; may be empty
  std::string uid;      // the doctor's own user ID
  // The other active graphical sessions, which a datagram leaves alone.
  std::vector<commands::LoginSession> others;
};

std::vector<Finding> JudgeLockScene(const LockScene& scene);

std::vector<Finding> CheckLock();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_LOCK_H_
