#include "internal/server/tcp.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/logging/logger.h"
#include "internal/network/netlink.h"
#include "internal/os/deadline.h"
#include "internal/server/tcp_conn.h"
#include "internal/server/tcp_socket.h"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxEvents = 128;

// Shortages that clear up only when something else lets go; retrying at once
// would spin at full speed writing error records.
bool isShortage(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}

base::Error epollError(int errnum) { return base::PosixError("epoll_ctl", errnum); }

class tcpLoop {
 public:
  tcpLoop(os::OwnFd listener, os::OwnFd epoll)
      : listener_(std::move(listener)),
        epoll_(std::move(epoll)),
        listen_address_(localAddressText(listener_.get())) {}

  base::Error run(int stop_fd);

 private:
  int watch(int fd, uint32_t events, int op = EPOLL_CTL_ADD);
  base::Error acceptAll();
  void start(tcpConn conn);
  void readable(int fd);
  int timeoutMs() const;
  base::Error resumeIfDue();

  os::OwnFd listener_;
  os::OwnFd epoll_;
  std::string listen_address_;  // "0.0.0.0:port", for accept errors
  std::unordered_map<int, tcpConn> waiting_;
  // Every answer reads the interfaces; this thread never leaves its
  // namespace, so one netlink socket serves them all.
  network::NetlinkSocket netlink_;
  acceptDelay delay_;
  bool paused_ = false;
  Clock::time_point resume_at_;
};

// 0, or the errno of epoll_ctl.
int tcpLoop::watch(int fd, uint32_t events, int op) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return ::epoll_ctl(epoll_.get(), op, fd, &event) == 0 ? 0 : errno;
}

base::Error tcpLoop::run(int stop_fd) {
  int errnum = watch(listener_.get(), EPOLLIN);
  if (errnum == 0 && stop_fd >= 0) errnum = watch(stop_fd, EPOLLIN);
  if (errnum != 0) return epollError(errnum);
  base::Error error;
  epoll_event events[kMaxEvents];
  while (error.ok()) {
    int n = os::RetryOnEintr([&] { return ::epoll_wait(epoll_.get(), events, kMaxEvents, timeoutMs()); });
    if (n < 0) return base::PosixError("epoll_wait", errno);
    for (int i = 0; i < n && error.ok(); ++i) {
      int fd = events[i].data.fd;
      if (fd == stop_fd) return base::Error();
      if (fd == listener_.get()) {
        error = acceptAll();
      } else {
        readable(fd);
      }
    }
    if (error.ok()) error = resumeIfDue();
  }
  return error;
}

// Takes every pending connection, so that one wake-up serves a whole burst.
base::Error tcpLoop::acceptAll() {
  for (;;) {
    tcpConn conn;
    socklen_t size = sizeof conn.peer;
    conn.fd.reset(os::RetryOnEintr([&] {
      return ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&conn.peer), &size,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    }));
    if (conn.fd.valid()) {
      delay_.reset();
      start(std::move(conn));
      continue;
    }
    int errnum = errno;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) return base::Error();
    logging::Error("TCP accept error", {{"error", acceptError(listen_address_, errnum)}});
    if (isShortage(errnum)) {
      paused_ = true;
      resume_at_ = Clock::now() + delay_.next();
      int failed = watch(listener_.get(), 0, EPOLL_CTL_MOD);
      return failed == 0 ? base::Error() : epollError(failed);
    }
  }
}

void tcpLoop::start(tcpConn conn) {
  // A connection's records go out in one write, just before its answer.
  logging::Batch batch;
  logging::Info("TCP connection received", {{"from", conn.peer}});
  // Most queries are already there when the connection is accepted.
  if (handleTCPConn(conn, netlink_)) return;
  if (int errnum = watch(conn.fd.get(), EPOLLIN | EPOLLRDHUP)) {
    // Without epoll the query can't be waited for: drop the connection.
    logging::Error("TCP read error", {{"error", readError(conn.fd.get(), conn.peer, "epoll_ctl",
                                                          errnum)}});
    return;
  }
  int fd = conn.fd.get();
  waiting_.emplace(fd, std::move(conn));
}

void tcpLoop::readable(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  logging::Batch batch;
  // Closing the socket also removes it from epoll.
  if (handleTCPConn(it->second, netlink_)) waiting_.erase(it);
}

int tcpLoop::timeoutMs() const {
  if (!paused_) return -1;
  return os::MillisecondsUntil(resume_at_);
}

base::Error tcpLoop::resumeIfDue() {
  if (!paused_ || Clock::now() < resume_at_) return base::Error();
  paused_ = false;
  if (int errnum = watch(listener_.get(), EPOLLIN, EPOLL_CTL_MOD)) return epollError(errnum);
  return acceptAll();
}

}  // namespace

std::chrono::milliseconds acceptDelay::next() {
  std::chrono::milliseconds now = delay_;
  delay_ = std::min(delay_ * 2, kLast);
  return now;
}

base::Error serveTCP(os::OwnFd listener, int stop_fd) {
  os::OwnFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return base::PosixError("epoll_create1", errno);
  return tcpLoop(std::move(listener), std::move(epoll)).run(stop_fd);
}

base::Error ListenTCP(uint16_t port, void (*listening)()) {
  base::Result<os::OwnFd> listener = openTCPListener(port);
  if (!listener.ok()) return listener.error();
  logging::Info("TCP server listening", {{"port", port}});
  if (listening != nullptr) listening();
  base::Error error = serveTCP(std::move(listener).value(), -1);
  // The loop ends only if epoll breaks, which leaves nothing to serve with.
  return base::Error::Wrap("serve tcp4 :" + std::to_string(port), error);
}

}  // namespace server
