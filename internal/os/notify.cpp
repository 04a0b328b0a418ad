#include "internal/os/notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "internal/os/fd.h"

namespace os {

namespace {

constexpr std::string_view kReady = "READY=1";

base::Error notifyError(std::string_view socket_name, base::Error cause) {
  return base::Error::Wrap("notify " + std::string(socket_name), cause);
}

}  // namespace

base::Error NotifyReadyTo(std::string_view socket_name) {
  if (socket_name.empty()) return base::Error();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_name[0] != '/' && socket_name[0] != '@') {
    return notifyError(socket_name, base::Error::New("not a socket path or abstract name"));
  }
  // A path needs room for its closing NUL, which the zeroed address supplies;
  // an abstract name's leading NUL takes the place of '@' and none follows.
  bool abstract = socket_name[0] == '@';
  if (socket_name.size() > sizeof address.sun_path - (abstract ? 0 : 1)) {
    return notifyError(socket_name, base::Error::New("name too long"));
  }
  memcpy(address.sun_path, socket_name.data(), socket_name.size());
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
  if (abstract) {
    address.sun_path[0] = '\0';
  } else {
    ++size;
  }

  OwnFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return notifyError(socket_name, base::PosixError("socket", errno));
  // Blocking: when the manager's queue is full, waiting for room is what
  // gets the notification through.
  ssize_t sent = RetryOnEintr([&] {
    return ::sendto(fd.get(), kReady.data(), kReady.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), size);
  });
  if (sent < 0) return notifyError(socket_name, base::PosixError("sendto", errno));
  return base::Error();
}

base::Error NotifyReady() {
  const char* name = ::getenv("NOTIFY_SOCKET");
  return NotifyReadyTo(name != nullptr ? name : "");
}

}  // namespace os
