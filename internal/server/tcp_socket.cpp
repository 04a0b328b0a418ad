#include "internal/server/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "internal/os/address.h"

namespace server {

namespace {

struct SocketOption {
  int level;
  int name;
  int value;
};

// Set on the listener; accepted sockets inherit them.
constexpr SocketOption kListenerOptions[] = {
    {SOL_SOCKET, SO_REUSEADDR, 1},
    {IPPROTO_TCP, TCP_NODELAY, 1},
    {SOL_SOCKET, SO_KEEPALIVE, 1},
    {IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds},
    {IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
    {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes},
};

base::Error ListenError(uint16_t port, const char* operation, int errnum) {
  return base::Error::Wrap("listen tcp4 :" + std::to_string(port),
                           base::PosixError(operation, errnum));
}

}  // namespace

base::Result<os::OwnFd> OpenTCPListener(uint16_t port) {
  os::OwnFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ListenError(port, "socket", errno);
  for (const SocketOption& option : kListenerOptions) {
    if (::setsockopt(fd.get(), option.level, option.name, &option.value, sizeof option.value) != 0) {
      return ListenError(port, "setsockopt", errno);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return ListenError(port, "bind", errno);
  }
  // The kernel cuts the backlog to net.core.somaxconn: asking for the most
  // gives the system's maximum without reading the setting.
  if (::listen(fd.get(), INT_MAX) != 0) return ListenError(port, "listen", errno);
  return fd;
}

std::string LocalAddressText(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return "?";
  return os::AddressText(local);
}

base::Error AcceptError(const std::string& listen_address, int errnum) {
  return base::Error::Wrap("accept tcp4 " + listen_address, base::PosixError("accept4", errnum));
}

base::Error ReadError(int fd, const sockaddr_in& peer, const char* operation, int errnum) {
  std::string context = "read tcp4 " + LocalAddressText(fd) + "->" + os::AddressText(peer);
  return base::Error::Wrap(context, base::PosixError(operation, errnum));
}

}  // namespace server
