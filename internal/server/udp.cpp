#include "internal/server/udp.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/power.h"
#include "internal/json/json.h"
#include "internal/logging/logger.h"
#include "internal/network/interfaces.h"
#include "internal/network/netlink.h"
#include "internal/os/fd.h"
#include "internal/server/resume.h"
#include "internal/wire/protocol.h"

namespace server {

namespace {

// A power command is a few dozen bytes; anything past this is dropped by the
// kernel when the datagram is read.
constexpr size_t kBufferSize = 4096;

struct powerCommandRequest {
  std::string MacAddress;
  wire::PowerCommand Command = wire::Shutdown;
};

// Errors name the operation, the network and the address, so that the log
// says which endpoint failed: "listen udp4 0.0.0.0:20388: bind: ...".
std::string EndpointText(const char* operation, uint16_t port) {
  return std::string(operation) + " udp4 0.0.0.0:" + std::to_string(port);
}

base::Result<os::OwnFd> OpenSocket(uint16_t port) {
  os::OwnFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return base::Error::Wrap(EndpointText("listen", port), base::PosixError("socket", errno));
  }
  // Each datagram's time of arrival tells a copy sent before a sleep.
  if (base::Error error = StampReceived(fd.get()); !error.ok()) {
    return base::Error::Wrap(EndpointText("listen", port), error);
  }
  // No SO_REUSEADDR: a second receiver on the port must fail, not share it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::Error::Wrap(EndpointText("listen", port), base::PosixError("bind", errno));
  }
  return fd;
}

// `before_resume`: the datagram reached the kernel before the system's last
// resume, so a command in it was meant for the machine as it was before.
void handleUDPPacket(std::string_view data, bool before_resume, network::NetlinkSocket& netlink) {
  powerCommandRequest r;
  base::Error invalid =
      json::Decode(data, "powerCommandRequest",
                   {{wire::kMacAddressKey, nullptr, &r.MacAddress}, {wire::kCommandKey, &r.Command}});
  if (!invalid.ok()) {
    logging::Info("UDP message: not a valid Zarnu request", {{"error", invalid}});
    return;
  }
  // Read afresh each time: interfaces come and go while the service runs.
  std::vector<std::string> macs = network::GetAllMacAddresses(netlink);
  if (std::find(macs.begin(), macs.end(), network::NormalizeMac(r.MacAddress)) == macs.end()) {
    logging::Info("UDP message: power command is not for this machine",
                  {{"targetMac", r.MacAddress}});
    return;
  }
  if (before_resume) {
    logging::Info("UDP message: power command received before the last resume", {{"command", r.Command}});
    return;
  }
  logging::Info("UDP message: executing power command", {{"command", r.Command}});
  base::Error failed = commands::Execute(r.Command);
  if (!failed.ok()) {
    logging::Error("UDP message: failed to execute power command",
                   {{"command", r.Command}, {"error", failed}});
  }
}

// Handles the datagram before returning, so the buffer is free to reuse.
void ReceiveOne(int fd, uint16_t port, std::vector<char>& buffer, ResumeRule& resume,
                network::NetlinkSocket& netlink) {
  sockaddr_in from{};
  int64_t received = 0;
  ssize_t n = ReceiveStamped(fd, buffer.data(), buffer.size(), &from, &received);
  if (n < 0) {
    base::Error error =
        base::Error::Wrap(EndpointText("read", port), base::PosixError("recvmsg", errno));
    logging::Error("UDP read error", {{"error", error}});
    return;
  }
  bool before_resume = resume.ReceivedBeforeResume(received, ReadClocks());
  logging::Info("UDP message received", {{"from", from}});
  handleUDPPacket(std::string_view(buffer.data(), static_cast<size_t>(n)), before_resume, netlink);
}

}  // namespace

base::Error ListenUDP(uint16_t port, void (*listening)()) {
  base::Result<os::OwnFd> socket = OpenSocket(port);
  if (!socket.ok()) return socket.error();
  logging::Info("UDP server listening", {{"port", port}});
  if (listening != nullptr) listening();
  // Every datagram reads the MACs afresh; one netlink socket serves them all.
  network::NetlinkSocket netlink;
  std::vector<char> buffer(kBufferSize);
  ResumeRule resume(ReadClocks());
  for (;;) ReceiveOne(socket.value().get(), port, buffer, resume, netlink);
}

}  // namespace server
