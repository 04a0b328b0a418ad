// zarnu-ctl: asks a companion for its identity, or sends it a power command,
// the way the Zarnu controller does. For testing and scripting machines
// without the controller.
//
// Exit status: 0 on success, 1 when the network exchange failed, 2 for a
// usage mistake (nothing was sent).
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ctl/args.h"
#include "ctl/client.h"
#include "ctl/wire.h"

namespace {

constexpr std::chrono::seconds kQueryTimeout(5);

constexpr char kUsage[] =
    "Usage: zarnu-ctl query HOST [--port N] [--json]\n"
    "       zarnu-ctl shutdown|reboot|sleep|lock MAC [--to ADDRESS] [--port N]\n"
    "       zarnu-ctl --help | --version\n"
    "\n"
    "query      print the identity of the companion on HOST (host name, MAC address,\n"
    "           IPv4 address, subnet mask); --json prints the answer as received\n"
    "shutdown, reboot, sleep, lock\n"
    "           send one power command for the machine whose interface has MAC\n"
    "           (six hex byte pairs separated by ':' or '-'); the companion never\n"
    "           answers\n"
    "--to ADDRESS  where to send a power command (default 255.255.255.255)\n"
    "--port N      the companion's port (default 20388)\n";

int Fail(const std::string& text, int status) {
  std::string line = "zarnu-ctl: " + text + "\n";
  fputs(line.c_str(), stderr);
  return status;
}

int RunQuery(const ctl::Invocation& invocation) {
  base::Result<std::string> answer =
      ctl::Query(invocation.host, invocation.port, ctl::EncodeQuery(), kQueryTimeout);
  if (!answer.ok()) return Fail(answer.error().text(), 1);
  base::Result<ctl::Identity> identity = ctl::DecodeIdentity(answer.value());
  if (!identity.ok()) return Fail(identity.error().text(), 1);
  std::string out = invocation.json ? answer.value() + "\n" : ctl::FormatIdentity(identity.value());
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int RunPower(const ctl::Invocation& invocation) {
  std::string payload = ctl::EncodePowerCommand(invocation.mac, invocation.command);
  base::Error error = ctl::SendDatagram(invocation.destination, invocation.port, payload);
  if (!error.ok()) return Fail(error.text(), 1);
  std::string line = "sent " + std::string(ctl::PowerCommandName(invocation.command)) + " for " +
                     invocation.mac + " to " + invocation.destination + ":" +
                     std::to_string(invocation.port) + "\n";
  fputs(line.c_str(), stdout);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  base::Result<ctl::Invocation> invocation = ctl::ParseArgs(args);
  if (!invocation.ok()) return Fail(invocation.error().text(), 2);
  switch (invocation.value().action) {
    case ctl::Action::kHelp:
      fputs(kUsage, stdout);
      return 0;
    case ctl::Action::kVersion:
      fputs("zarnu-ctl " ZARNU_VERSION "\n", stdout);
      return 0;
    case ctl::Action::kQuery:
      return RunQuery(invocation.value());
    case ctl::Action::kPower:
      return RunPower(invocation.value());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int status = Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // A full disk or a closed pipe must not pass for success in a script.
  if (fflush(stdout) != 0) return Fail(base::PosixError("write standard output", errno).text(), 1);
  return status;
}
