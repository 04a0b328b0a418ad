#include "internal/testsupport/notify_socket.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include "internal/testsupport/socket.h"

namespace testsupport {

NotifySocket::NotifySocket(Kind kind) {
  static int count = 0;
  address_.sun_family = AF_UNIX;
  // Spelled out here rather than with the service's code, which it tests.
  if (kind == Kind::kAbstract) {
    name_ = "@zarnu-notify-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    memcpy(address_.sun_path + 1, name_.data() + 1, name_.size() - 1);
    size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
  } else {
    if (dir_.path().empty()) return;
    name_ = dir_.path() + "/notify";
    memcpy(address_.sun_path, name_.data(), name_.size());
    size_ = sizeof address_;
  }
  os::OwnFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address_), size_) == 0) {
    fd_ = std::move(fd);
  }
}

size_t NotifySocket::Fill() {
  filler_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!filler_.valid() || ::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&address_), size_) != 0) {
    return 0;
  }
  // The kernel's bound is net.unix.max_dgram_qlen, a few hundred at most.
  for (size_t sent = 0; sent < 100000; ++sent) {
    if (::send(filler_.get(), "FILL", 4, MSG_DONTWAIT) != 4) return errno == EAGAIN ? sent : 0;
  }
  return 0;
}

std::optional<std::string> NotifySocket::Receive(std::chrono::milliseconds timeout) {
  // A notification is never empty, so "" can only mean that none came.
  std::string datagram = ReceiveDatagram(fd_.get(), timeout);
  if (datagram.empty()) return std::nullopt;
  return datagram;
}

}  // namespace testsupport
