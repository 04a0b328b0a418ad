#include "internal/os/notify.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

#include "internal/os/deadline.h"
#include "internal/os/fd.h"
#include "internal/os/unix_address.h"

namespace os {

namespace {

constexpr std::string_view kReady = "READY=1";

base::Error NotifyError(std::string_view socket_name, base::Error cause) {
  return base::Error::Wrap("notify " + std::string(socket_name), cause);
}

// Sends READY=1 on the connected fd as soon as the queue takes it, waiting
// at most `wait`.
base::Error AwaitRoom(int fd, std::chrono::milliseconds wait) {
  // Set once, so that signals and lost races all draw on the same wait instead of starting it
  // again.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = RetryOnEintr([&] { return ::poll(&p, 1, MillisecondsUntil(deadline)); });
    if (ready < 0) return base::PosixError("poll", errno);
    // With a zero wait poll returns at once, but room made since the first attempt is still used.
    if (ready == 0) {
      return base::Error::New("queue still full after " + std::to_string(wait.count()) + " ms");
    }
    // The socket itself is blocking; without MSG_DONTWAIT, losing the room to another sender would
    // hold this call past its deadline.
    ssize_t sent = RetryOnEintr(
        [&] { return ::send(fd, kReady.data(), kReady.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent >= 0) return base::Error();
    // Another sender may have taken the room first.
    if (errno != EAGAIN) return base::PosixError("send", errno);
  }
}

}  // namespace

base::Error NotifyReadyTo(std::string_view socket_name, std::chrono::milliseconds wait,
                          void (*on_full)()) {
  if (socket_name.empty()) return base::Error();
  base::Result<UnixAddress> address = MakeUnixAddress(socket_name);
  if (!address.ok()) return NotifyError(socket_name, address.error());

  OwnFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return NotifyError(socket_name, base::PosixError("socket", errno));
  const sockaddr* to = address.value().get();
  const socklen_t size = address.value().size;
  ssize_t sent = RetryOnEintr([&] {
    return ::sendto(fd.get(), kReady.data(), kReady.size(), MSG_NOSIGNAL | MSG_DONTWAIT, to, size);
  });
  if (sent >= 0) return base::Error();
  if (errno != EAGAIN) return NotifyError(socket_name, base::PosixError("sendto", errno));
  if (on_full != nullptr) on_full();
  // Connected, the socket polls writable only once the manager's queue has
  // room again.
  if (RetryOnEintr([&] { return ::connect(fd.get(), to, size); }) != 0) {
    return NotifyError(socket_name, base::PosixError("connect", errno));
  }
  base::Error waited = AwaitRoom(fd.get(), wait);
  return waited.ok() ? base::Error() : NotifyError(socket_name, waited);
}

base::Error NotifyReady(std::chrono::milliseconds wait, void (*on_full)()) {
  // getenv gives null for an unset variable, which a string_view cannot be built from.
  const char* name = ::getenv("NOTIFY_SOCKET");
  return NotifyReadyTo(name != nullptr ? name : "", wait, on_full);
}

}  // namespace os
