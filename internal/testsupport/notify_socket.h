// Test support: a datagram socket in the place of systemd's notification
// socket, named in the form of $NOTIFY_SOCKET.
//
// The socket lives in the calling thread's network namespace, which matters
// for an abstract name: make it inside the testsupport::ScopedNetns that the
// service will run in. It is close-on-exec, so a started service does not
// inherit it. An instance owns its socket, the one that fills the queue and
// the directory of a path. Test code only; one thread uses an instance.
#ifndef ZARNU_TESTSUPPORT_NOTIFY_SOCKET_H_
#define ZARNU_TESTSUPPORT_NOTIFY_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>

#include "internal/os/fd.h"
#include "internal/testsupport/service.h"

namespace testsupport {

class NotifySocket {
 public:
  // A path in a private directory, or a fresh abstract name.
  enum class Kind { kPath, kAbstract };

  explicit NotifySocket(Kind kind = Kind::kPath);
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // False when the socket could not be bound.
  bool ok() const { return fd_.valid(); }
  // "/tmp/zarnu-test-XXXXXX/notify" or "@zarnu-notify-<pid>-<n>".
  const std::string& name() const { return name_; }
  // "NOTIFY_SOCKET=" and the name, for a service's environment.
  std::string Variable() const { return "NOTIFY_SOCKET=" + name_; }

  // The next datagram; nothing when none came within the timeout, which only
  // guards against a hang. Receive(0ms) takes only what is already queued.
  std::optional<std::string> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Fills the socket's queue from a socket of its own, as a manager too busy
  // to read would have it, until the kernel takes no more ("FILL" each);
  // returns how many went in, 0 on failure. Receive takes them in order.
  size_t Fill();

 private:
  TempDir dir_;
  os::OwnFd fd_;
  os::OwnFd filler_;
  std::string name_;
  sockaddr_un address_{};
  socklen_t size_ = 0;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_NOTIFY_SOCKET_H_
