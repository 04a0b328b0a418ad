// The command line of zarnu-ctl.
//
// ParseArgs turns the arguments that follow the program name into an
// Invocation, or into an error whose text tells the user what is wrong. It
// resolves nothing and touches no socket, so a mistake (a malformed MAC
// address above all) is caught before anything goes on the network.
//
// Pure functions; safe from any thread.
#ifndef ZARNU_CTL_ARGS_H_
#define ZARNU_CTL_ARGS_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace ctl {

inline constexpr uint16_t kDefaultPort = 20388;
// The limited broadcast address: every companion on the local segment hears it.
inline constexpr std::string_view kDefaultDestination = "255.255.255.255";

enum class Action { kHelp, kVersion, kQuery, kPower };

struct Invocation {
  Action action = Action::kHelp;
  std::string host;     // kQuery: the machine to ask
  std::string mac;      // kPower: the target's MAC address, as the user wrote it
  int64_t command = 0;  // kPower: the power command code
  std::string destination = std::string(kDefaultDestination);  // kPower
  uint16_t port = kDefaultPort;
  bool json = false;  // kQuery: print the raw answer
};

base::Result<Invocation> ParseArgs(const std::vector<std::string>& args);

// True for six pairs of hexadecimal digits, each pair after the first preceded
// by ":" or "-" (the forms the service matches).
bool IsValidMac(std::string_view mac);

// The name of a power command code ("shutdown", ...), or "" for none.
std::string_view PowerCommandName(int64_t command);

}  // namespace ctl

#endif  // ZARNU_CTL_ARGS_H_
