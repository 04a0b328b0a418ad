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
bool IsShortage(int errnum) {
  return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}

base::Error EpollError(int errnum) { return base::PosixError("epoll_ctl", errnum); }

class TCPLoop {
 public:
  TCPLoop(os::OwnFd listener, os::OwnFd epoll)
      : listener_(std::move(listener)),
        epoll_(std::move(epoll)),
        listen_address_(LocalAddressText(listener_.get())) {}

  base::Error Run(int stop_fd);

 private:
  int Watch(int fd, uint32_t events, int op = EPOLL_CTL_ADD);
  base::Error AcceptAll();
  void Start(TCPConn conn);
  void Readable(int fd);
  int TimeoutMs() const;
  base::Error ResumeIfDue();

  os::OwnFd listener_;
  os::OwnFd epoll_;
  std::string listen_address_;  // "0.0.0.0:port", for accept errors
  std::unordered_map<int, TCPConn> waiting_;
  // Every answer reads the interfaces; this thread never leaves its
  // namespace, so one netlink socket serves them all.
  network::NetlinkSocket netlink_;
  AcceptDelay delay_;
  bool paused_ = false;
  Clock::time_point resume_at_;
};

// 0, or the errno of epoll_ctl.
int TCPLoop::Watch(int fd, uint32_t events, int op) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return ::epoll_ctl(epoll_.get(), op, fd, &event) == 0 ? 0 : errno;
}

base::Error TCPLoop::Run(int stop_fd) {
  int errnum = Watch(listener_.get(), EPOLLIN);
  if (errnum == 0 && stop_fd >= 0) errnum = Watch(stop_fd, EPOLLIN);
  if (errnum != 0) return EpollError(errnum);
  base::Error error;
  epoll_event events[kMaxEvents];
  while (error.ok()) {
    int n = os::RetryOnEintr([&] { return ::epoll_wait(epoll_.get(), events, kMaxEvents, TimeoutMs()); });
    if (n < 0) return base::PosixError("epoll_wait", errno);
    for (int i = 0; i < n && error.ok(); ++i) {
      int fd = events[i].data.fd;
      if (fd == stop_fd) return base::Error();
      if (fd == listener_.get()) {
        error = AcceptAll();
      } else {
        Readable(fd);
      }
    }
    if (error.ok()) error = ResumeIfDue();
  }
  return error;
}

// Takes every pending connection, so that one wake-up serves a whole burst.
base::Error TCPLoop::AcceptAll() {
  for (;;) {
    TCPConn conn;
    socklen_t size = sizeof conn.peer;
    conn.fd.reset(os::RetryOnEintr([&] {
      return ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&conn.peer), &size,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    }));
    if (conn.fd.valid()) {
      delay_.Reset();
      Start(std::move(conn));
      continue;
    }
    int errnum = errno;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) return base::Error();
    logging::Error("TCP accept error", {{"error", AcceptError(listen_address_, errnum)}});
    if (IsShortage(errnum)) {
      paused_ = true;
      resume_at_ = Clock::now() + delay_.Next();
      int failed = Watch(listener_.get(), 0, EPOLL_CTL_MOD);
      return failed == 0 ? base::Error() : EpollError(failed);
    }
  }
}

void TCPLoop::Start(TCPConn conn) {
  // A connection's records go out in one write, just before its answer.
  logging::Batch batch;
  logging::Info("TCP connection received", {{"from", conn.peer}});
  // Most queries are already there when the connection is accepted.
  if (handleTCPConn(conn, netlink_)) return;
  if (int errnum = Watch(conn.fd.get(), EPOLLIN | EPOLLRDHUP)) {
    // Without epoll the query can't be waited for: drop the connection.
    logging::Error("TCP read error", {{"error", ReadError(conn.fd.get(), conn.peer, "epoll_ctl",
                                                          errnum)}});
    return;
  }
  int fd = conn.fd.get();
  waiting_.emplace(fd, std::move(conn));
}

void TCPLoop::Readable(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  logging::Batch batch;
  // Closing the socket also removes it from epoll.
  if (handleTCPConn(it->second, netlink_)) waiting_.erase(it);
}

int TCPLoop::TimeoutMs() const {
  if (!paused_) return -1;
  return os::MillisecondsUntil(resume_at_);
}

base::Error TCPLoop::ResumeIfDue() {
  if (!paused_ || Clock::now() < resume_at_) return base::Error();
  paused_ = false;
  if (int errnum = Watch(listener_.get(), EPOLLIN, EPOLL_CTL_MOD)) return EpollError(errnum);
  return AcceptAll();
}

}  // namespace

std::chrono::milliseconds AcceptDelay::Next() {
  std::chrono::milliseconds now = delay_;
  delay_ = std::min(delay_ * 2, kLast);
  return now;
}

base::Error ServeTCP(os::OwnFd listener, int stop_fd) {
  os::OwnFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return base::PosixError("epoll_create1", errno);
  return TCPLoop(std::move(listener), std::move(epoll)).Run(stop_fd);
}

base::Error ListenTCP(uint16_t port, void (*listening)()) {
  base::Result<os::OwnFd> listener = OpenTCPListener(port);
  if (!listener.ok()) return listener.error();
  logging::Info("TCP server listening", {{"port", port}});
  if (listening != nullptr) listening();
  base::Error error = ServeTCP(std::move(listener).value(), -1);
  // The loop ends only if epoll breaks, which leaves nothing to serve with.
  return base::Error::Wrap("serve tcp4 :" + std::to_string(port), error);
}

}  // namespace server
