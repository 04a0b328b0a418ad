// zarnu-ctl: finds the companions on a network, asks one for its identity,
// sends power commands and wakes sleeping machines, the way the Zarnu
// controller does. For testing and scripting machines without the controller.
//
// Exit status: 0 on success, 1 when the network exchange failed (or a scan
// could not run at all, or one of doctor's checks failed), 2 for a usage
// mistake (nothing was sent), 130 for a scan the user interrupted (SIGINT).
#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/signalfd.h>

#include <optional>
#include <string>
#include <vector>

#include "ctl/address.h"
#include "ctl/args.h"
#include "ctl/client.h"
#include "ctl/doctor/doctor.h"
#include "ctl/scan.h"
#include "ctl/targets.h"
#include "ctl/wake_wait.h"
#include "ctl/wire.h"
#include "internal/network/netlink.h"
#include "internal/network/route.h"
#include "internal/os/address.h"
#include "internal/os/fd.h"

namespace {

constexpr char kUsage[] =
    "Usage: zarnu-ctl scan [NETWORK] [--port N] [--timeout MS] [--json]\n"
    "       zarnu-ctl query HOST [--port N] [--timeout MS] [--json]\n"
    "       zarnu-ctl shutdown|reboot|sleep|lock MAC [--to ADDRESS] [--port N]\n"
    "       zarnu-ctl wake MAC [--to ADDRESS] [--port N] [--wait HOST [--timeout SECONDS]]\n"
    "       zarnu-ctl doctor [--json]\n"
    "       zarnu-ctl -h | --help | --version\n"
    "\n"
    "scan       list the companions on NETWORK (an IPv4 CIDR such as 192.168.1.0/24,\n"
    "           at most a /16), or on the networks of this machine's interfaces:\n"
    "           one row each, in address order\n"
    "query      print the identity of the companion on HOST (host name, MAC address,\n"
    "           IPv4 address, subnet mask)\n"
    "shutdown, reboot, sleep, lock\n"
    "           send one power command for the machine whose interface has MAC\n"
    "           (six hex byte pairs separated by ':' or '-'); the companion never\n"
    "           answers\n"
    "wake       send a Wake-on-LAN magic packet for the machine with MAC; with\n"
    "           --wait, again about once a second until the companion on HOST\n"
    "           answers with that MAC (exit 0), or the timeout passes (exit 1)\n"
    "doctor     on the companion machine: whether the controller can reach it,\n"
    "           lock it, put it to sleep and wake it, and if not, why; one line\n"
    "           per check (ok, warn or fail); exit 1 when a check fails\n"
    "HOST and ADDRESS are dotted decimal (10.77.0.20) or host names.\n"
    "--to ADDRESS  where to send a power command or wake (default 255.255.255.255);\n"
    "              a host name must resolve within 5 s\n"
    "--port N      the companion's port, 1 to 65535 (default 20388); for wake, the\n"
    "              port of the magic packet (default 9)\n"
    "--timeout MS  1 to 3600000: how long query may take, resolving HOST included\n"
    "              (default 5000), or each address of a scan (default 500); for\n"
    "              wake --wait, SECONDS from 1 to 3600 (default 120)\n"
    "--wait HOST   wake: wait until the companion on HOST answers with MAC\n"
    "--json        one JSON object per line and companion: the address that\n"
    "              answered and the four fields; for doctor, one per finding\n"
    "--            ends the options\n"
    "Options may come before or after the command, also as --option=VALUE.\n";

void Warn(const std::string& text) {
  std::string line = "zarnu-ctl: " + text + "\n";
  fputs(line.c_str(), stderr);
}

int Fail(const std::string& text, int status) {
  Warn(text);
  return status;
}

int RunQuery(const ctl::Invocation& invocation) {
  base::Result<ctl::Answer> answer =
      ctl::Query(invocation.host, invocation.port, wire::EncodeNetworkRequest({}), invocation.timeout);
  if (!answer.ok()) return Fail(answer.error().text(), 1);
  const sockaddr_in& peer = answer.value().peer;
  base::Result<wire::InterfaceMetaData> identity = ctl::DecodeIdentity(answer.value().bytes);
  if (!identity.ok()) return Fail(os::AddressText(peer) + ": " + identity.error().text(), 1);
  std::string out = invocation.json
                        ? ctl::FormatJsonLine(ctl::AddressText(ntohl(peer.sin_addr.s_addr)), identity.value())
                        : ctl::FormatIdentity(identity.value());
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The networks of the interfaces that are up, leaving out those too large
// to scan whole (a /8 of a company network, say).
base::Result<std::vector<ctl::Ipv4Network>> OwnNetworks() {
  base::Result<std::vector<network::InterfaceFacts>> facts =
      network::ReadInterfaceFacts(network::FactsScope::kLinksAndAddresses);
  if (!facts.ok()) return facts.error();
  std::vector<ctl::Ipv4Network> networks;
  for (const ctl::Ipv4Network& network : ctl::NetworksOf(facts.value())) {
    if (network.prefix >= ctl::kWidestPrefix) {
      networks.push_back(network);
    } else {
      Warn("leaving out " + ctl::NetworkText(network) + ": larger than a /16; name a part of it to scan");
    }
  }
  if (networks.empty()) {
    return base::Error::New("no network to scan: no interface is up with an IPv4 address");
  }
  return networks;
}

// SIGINT, blocked, arrives on the descriptor, so that an interrupted scan can
// say how far it got; invalid when the descriptor cannot be had, and the
// signal then ends the scan as it would have.
os::OwnFd InterruptDescriptor() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  os::OwnFd fd(::signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fd.valid()) ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  return fd;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int RunScan(const ctl::Invocation& invocation) {
  std::vector<ctl::Ipv4Network> networks;
  if (invocation.network) {
    networks.push_back(*invocation.network);
  } else {
    base::Result<std::vector<ctl::Ipv4Network>> own = OwnNetworks();
    if (!own.ok()) return Fail(own.error().text(), 1);
    networks = std::move(own.value());
  }
  for (const ctl::Ipv4Network& network : networks) {
    base::Error route = ctl::CheckRoute(network);
    if (!route.ok()) return Fail(route.text(), 1);
  }

  // Before the window is fitted: the descriptor counts against the limit.
  os::OwnFd interrupt = InterruptDescriptor();
  base::Result<size_t> window = ctl::FitWindow(ctl::kScanWindow);
  if (!window.ok()) return Fail(window.error().text(), 1);
  network::RouteLookup routes;
  ctl::ScanSettings settings;
  settings.port = invocation.port;
  settings.timeout = invocation.timeout;
  settings.window = window.value();
  // Only addresses the kernel must find on a link fill its table of
  // neighbours; when the route is unknown, pace to be safe.
  settings.paced = [&routes](uint32_t address) {
    base::Result<network::RouteFacts> route = routes.To(address);
    return !route.ok() || route.value().OnLink();
  };

  settings.stop_fd = interrupt.get();

  if (!invocation.json) fputs(ctl::FormatScanHeader().c_str(), stdout);
  size_t found = 0;
  int write_error = 0;
  auto report = [&](const ctl::ScanReply& reply) {
    if (!reply.error.ok()) return Warn(reply.error.text());
    std::string address = ctl::AddressText(reply.address);
    base::Result<wire::InterfaceMetaData> identity = ctl::DecodeIdentity(reply.answer);
    if (!identity.ok()) {
      return Warn(address + ":" + std::to_string(invocation.port) + ": " + identity.error().text());
    }
    ++found;
    std::string out = invocation.json ? ctl::FormatJsonLine(address, identity.value())
                                      : ctl::FormatScanRow(address, identity.value());
    fwrite(out.data(), 1, out.size(), stdout);
    // Rows come out as the scan goes, so a script reading a pipe sees them.
    if (fflush(stdout) != 0 && write_error == 0) write_error = errno;
  };
  std::vector<uint32_t> addresses = ctl::HostAddresses(networks);
  base::Result<size_t> done = ctl::Scan(addresses, settings, wire::EncodeNetworkRequest({}), report);
  if (!done.ok()) return Fail(done.error().text(), 1);
  if (write_error != 0) return Fail(base::PosixError("write standard output", write_error).text(), 1);
  if (done.value() < addresses.size()) {
    std::string text = "scan interrupted: " + std::to_string(done.value()) + " of " +
                       Plural(addresses.size(), "address", "addresses") + " done";
    if (done.value() > 0) text += " (up to " + ctl::AddressText(addresses[done.value() - 1]) + ")";
    return Fail(text + ", " + Plural(found, "companion", "companions") + " found", 130);
  }
  if (found == 0) {
    std::string names;
    for (const ctl::Ipv4Network& network : networks) {
      names.append(names.empty() ? "" : ", ").append(ctl::NetworkText(network));
    }
    Warn("no companion answered on " + names);
  }
  return 0;
}

// A sleeping machine answers no ARP: a frame for its own address leaves only
// while this machine still has its hardware address, and is dropped without
// a word otherwise. Broadcasts need no answer.
void WarnIfWakeMayNotLeave(const sockaddr_in& to) {
  uint32_t address = ntohl(to.sin_addr.s_addr);
  network::RouteLookup routes;
  base::Result<network::RouteFacts> route = routes.To(address);
  if (!route.ok() || !route.value().OnLink()) return;
  std::string broadcasts = "255.255.255.255";
  base::Result<std::vector<network::InterfaceFacts>> facts =
      network::ReadInterfaceFacts(network::FactsScope::kLinksAndAddresses);
  if (facts.ok()) {
    std::optional<uint32_t> own = ctl::BroadcastOn(facts.value(), route.value().interface, address);
    if (own) broadcasts = ctl::AddressText(*own) + " or " + broadcasts;
  }
  Warn("warning: " + ctl::AddressText(address) +
       " is one machine on this link, and a sleeping machine answers no ARP: the packet left only if this "
       "machine still knew its hardware address; a broadcast always leaves: --to " + broadcasts);
}

// Power commands and wake: one datagram, no answer.
int RunSend(const ctl::Invocation& invocation, const std::string& payload, std::string_view what) {
  base::Result<sockaddr_in> to = ctl::SendDatagram(invocation.destination, invocation.port, payload);
  if (!to.ok()) return Fail(to.error().text(), 1);
  std::string line = "sent " + std::string(what) + " for " + invocation.mac + " to " +
                     os::AddressText(to.value());
  // A host name: say which address it stood for.
  if (!ctl::ParseDottedDecimal(invocation.destination)) line += " (" + invocation.destination + ")";
  line += "\n";
  fputs(line.c_str(), stdout);
  if (invocation.action == ctl::Action::kWake) WarnIfWakeMayNotLeave(to.value());
  return 0;
}

std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000);
  return text;
}

// wake --wait: the packet again about once a second until HOST answers.
int RunWakeAndWait(const ctl::Invocation& invocation) {
  ctl::WakeWait wait{invocation.mac, invocation.destination, invocation.port, invocation.wait_host,
                     ctl::kDefaultPort, invocation.timeout};
  std::string line = "waking " + invocation.mac + " (packets to " + invocation.destination + ":" +
                     std::to_string(invocation.port) + " about once a second), waiting for " +
                     invocation.wait_host + " to answer, at most " + Seconds(invocation.timeout) + "\n";
  fputs(line.c_str(), stdout);
  fflush(stdout);
  base::Result<ctl::WakeOutcome> outcome = ctl::WakeAndWait(wait);
  if (!outcome.ok()) return Fail(outcome.error().text(), 1);
  const ctl::WakeOutcome& o = outcome.value();
  std::string packets = Plural(o.packets, "packet", "packets");
  if (o.answered) {
    line = invocation.wait_host + " answered as " + invocation.mac + " after " + Seconds(o.took) + " (" +
           packets + ")\n";
    fputs(line.c_str(), stdout);
    return 0;
  }
  std::string text = invocation.wait_host + " did not answer as " + invocation.mac + " within " +
                     Seconds(invocation.timeout) + " (" + packets + " sent)";
  if (!o.other_mac.empty()) {
    text += "; it answered as " + ctl::Printable(o.other_mac);
  } else if (!o.last_error.ok()) {
    text += "; last: " + o.last_error.text();
  }
  return Fail(text, 1);
}

int RunDoctor(const ctl::Invocation& invocation) {
  std::vector<doctor::Finding> findings = doctor::RunDoctor();
  for (const doctor::Finding& finding : findings) {
    std::string line = invocation.json ? doctor::FormatJson(finding) : doctor::FormatText(finding);
    fwrite(line.data(), 1, line.size(), stdout);
  }
  return doctor::ExitStatus(findings);
}

int Run(const std::vector<std::string>& args) {
  base::Result<ctl::Invocation> parsed = ctl::ParseArgs(args);
  if (!parsed.ok()) return Fail(parsed.error().text(), 2);
  const ctl::Invocation& invocation = parsed.value();
  switch (invocation.action) {
    case ctl::Action::kHelp:
      fputs(kUsage, stdout);
      return 0;
    case ctl::Action::kVersion:
      fputs("zarnu-ctl " ZARNU_VERSION "\n", stdout);
      return 0;
    case ctl::Action::kQuery:
      return RunQuery(invocation);
    case ctl::Action::kScan:
      return RunScan(invocation);
    case ctl::Action::kPower:
      return RunSend(invocation, wire::EncodePowerCommandRequest({invocation.mac, invocation.command}),
                     ctl::PowerCommandName(invocation.command));
    case ctl::Action::kWake:
      if (!invocation.wait_host.empty()) return RunWakeAndWait(invocation);
      return RunSend(invocation, ctl::EncodeMagicPacket(invocation.mac), "wake-up");
    case ctl::Action::kDoctor:
      return RunDoctor(invocation);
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
