#include "ctl/doctor/doctor.h"

#include "ctl/doctor/commands.h"
#include "ctl/doctor/firewall.h"
#include "ctl/doctor/identity.h"
#include "ctl/doctor/lock.h"
#include "ctl/doctor/port.h"
#include "ctl/doctor/power.h"
#include "ctl/doctor/wake.h"

namespace doctor {

namespace {

void Append(std::vector<Finding>& to, std::vector<Finding> from) {
  for (Finding& f : from) to.push_back(std::move(f));
}

}  // namespace

std::vector<Finding> RunDoctor() {
  std::vector<Finding> findings;
  // One line per check module, in this order:
  //   port, firewall, identity, wake, lock, power, commands.
  Append(findings, CheckPort());
  Append(findings, CheckFirewall());
  Append(findings, CheckIdentity());
  Append(findings, CheckWake());
  Append(findings, CheckLock());
  Append(findings, CheckPower());
  Append(findings, CheckCommands());
  return findings;
}

}  // namespace doctor
