// The device query server: TCP port, one JSON query, one JSON answer.
//
// ListenTCP opens the listener (see tcp_socket.h), logs "TCP server
// listening" and serves forever on one epoll loop in the calling thread; there
// is no thread per connection. Each accepted connection is logged and read at
// once; only when its query has not arrived yet is it registered with epoll.
// A waiting connection costs its descriptor and its peer address, so ten
// thousand silent peers delay no one. Serving a query is handleTCPConn
// (tcp_conn.h).
//
// Accept errors are logged and the next accept follows at once, except when
// descriptors or memory run short (EMFILE, ENFILE, ENOBUFS, ENOMEM): then the
// loop stops watching the listener for a while (5 ms, doubling up to 1 s,
// back to 5 ms after the next accepted connection) and keeps serving the
// connections it has. Idle, the loop waits with no timeout.
//
// Ownership: the loop owns the listener, its epoll descriptor, every open
// connection and the netlink socket its answers reuse (see netlink.h); they
// live as long as the call. Thread-safety: one thread runs one loop, and
// stays in its network namespace while it does.
#ifndef ZARNU_SERVER_TCP_H_
#define ZARNU_SERVER_TCP_H_

#include <stdint.h>

#include <chrono>

#include "internal/base/error.h"
#include "internal/os/fd.h"

namespace server {

// Listens on 0.0.0.0:port and serves forever; returns only the error of
// opening the socket, e.g. "listen tcp4 :20388: bind: address already in use".
// `listening` (if not null) is called once in this thread, right after the
// "TCP server listening" record: connections are accepted from then on.
base::Error ListenTCP(uint16_t port, void (*listening)() = nullptr);

// The loop of ListenTCP on an open listener. Returns when stop_fd (if not -1)
// becomes readable, which only tests use, or when epoll itself fails.
base::Error ServeTCP(os::OwnFd listener, int stop_fd);

// The pause before the next accept after a shortage of resources.
class AcceptDelay {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kLast{1000};

  // The pause to take now; each call doubles the next one, up to kLast.
  std::chrono::milliseconds Next();
  void Reset() { delay_ = kFirst; }

 private:
  std::chrono::milliseconds delay_ = kFirst;
};

}  // namespace server

#endif  // ZARNU_SERVER_TCP_H_
