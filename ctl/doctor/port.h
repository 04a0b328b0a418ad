// The doctor's "port" check: who serves TCP and UDP 20388.
//
// A socket on the port is found in the kernel's tables (/proc/net/tcp, tcp6,
// udp, udp6 of the calling thread's network namespace: listening TCP,
// unconnected UDP), its owner through the socket inodes in /proc/PID/fd, and
// the owner's unit through /proc/PID/cgroup: the system unit, the user unit
// of some user, or another program. A user cannot read other users'
// /proc/PID/fd; a socket whose owner stays unseen is said to be so (a
// warning), never guessed.
//
// ReadPort gathers the facts, JudgePort turns them into findings; the pure
// helpers below are what ReadPort reads with. Single-threaded (it runs
// systemctl through the service's runner).
#ifndef ZARNU_CTL_DOCTOR_PORT_H_
#define ZARNU_CTL_DOCTOR_PORT_H_

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/doctor/finding.h"

namespace doctor {

struct SocketOwner {
  int pid = 0;
  std::string program;  // /proc/PID/comm
  std::string cgroup;   // the unified hierarchy's path, "/system.slice/..."
};

struct PortFacts {
  std::string protocol;  // "TCP" or "UDP"
  uint16_t port = 0;
  std::string error;     // why the socket tables could not be read; else empty
  bool bound = false;
  std::optional<SocketOwner> owner;  // unset while bound: an owner not seen
  std::string user;                  // the user of a user unit that owns it
  std::string unit_state;            // the system unit's ActiveState; empty: unknown
};

// One finding per protocol, or a single one for both when they say the same.
std::vector<Finding> JudgePort(const std::vector<PortFacts>& protocols);

// The inodes of the sockets on `port` in one /proc/net table: TCP ones
// listening, UDP ones bound and unconnected. Unreadable lines are skipped.
std::vector<uint64_t> ParseSocketTable(std::string_view table, uint16_t port, bool tcp);

// The path of the unified hierarchy's line ("0::PATH") of /proc/PID/cgroup.
std::string UnifiedCgroup(std::string_view proc_cgroup);

// Where a cgroup path puts a process: the system unit, a user's user unit
// (`uid` then set), or neither.
enum class UnitKind { kOther, kSystemUnit, kUserUnit };
UnitKind ClassifyCgroup(std::string_view cgroup, uid_t* uid = nullptr);

PortFacts ReadPort(bool tcp, uint16_t port);

std::vector<Finding> CheckPort();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_PORT_H_
