// The command line of zarnu-ctl.
//
// ParseArgs turns the arguments that follow the program name into an
// Invocation, or into an error whose text tells the user what is wrong. It
// resolves nothing and touches no socket, so a mistake (a malformed MAC
// address or an address that is not dotted decimal or a host name, see
// address.h) is caught before anything goes on the network. Every option is
// read and its value checked before the command and its operands are
// judged; "--" ends the options.
//
// Pure functions; safe from any thread.
#ifndef ZARNU_CTL_ARGS_H_
#define ZARNU_CTL_ARGS_H_

#include <stdint.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/targets.h"
#include "internal/base/error.h"
#include "internal/wire/protocol.h"

namespace ctl {

inline constexpr uint16_t kDefaultPort = wire::kPort;
// Wake-on-LAN's usual port (the discard service); 7 is the other common one.
inline constexpr uint16_t kDefaultWakePort = 9;
// The limited broadcast address: every companion on the local segment hears it.
inline constexpr std::string_view kDefaultDestination = "255.255.255.255";
inline constexpr std::chrono::milliseconds kDefaultQueryTimeout{5000};
// Enough for a companion on a LAN many times over; a scan waits this long
// for each silent address in a window.
inline constexpr std::chrono::milliseconds kDefaultScanTimeout{500};
// How long wake --wait waits for the machine: a cold boot with a slow
// firmware and a desktop takes a minute or two.
inline constexpr std::chrono::seconds kDefaultWakeWait{120};
// wake --wait's --timeout is in seconds, at most an hour.
inline constexpr uint32_t kMaxWakeWaitSeconds = 3600;

enum class Action { kHelp, kVersion, kQuery, kScan, kPower, kWake, kDoctor };

struct Invocation {
  Action action = Action::kHelp;
  std::string host;                    // kQuery: the machine to ask
  std::optional<Ipv4Network> network;  // kScan: absent for this machine's own networks
  std::string mac;                     // kPower, kWake: the MAC address, as the user wrote it
  wire::PowerCommand command = 0;      // kPower: the power command code
  std::string destination = std::string(kDefaultDestination);  // kPower, kWake
  uint16_t port = kDefaultPort;                                // kDefaultWakePort for kWake
  std::chrono::milliseconds timeout = kDefaultQueryTimeout;    // kQuery; kDefaultScanTimeout for kScan,
                                                               // kDefaultWakeWait for kWake with wait_host
  std::string wait_host;  // kWake: the machine whose answer ends the wait; empty for no wait
  bool json = false;  // kQuery, kScan: print the raw answers; kDoctor: one object per finding
};

base::Result<Invocation> ParseArgs(const std::vector<std::string>& args);

// True for six pairs of hexadecimal digits, each pair after the first preceded
// by ":" or "-" (the forms the service matches).
bool IsValidMac(std::string_view mac);

// The name of a power command code ("shutdown", ...), or "" for none.
std::string_view PowerCommandName(wire::PowerCommand command);

}  // namespace ctl

#endif  // ZARNU_CTL_ARGS_H_
