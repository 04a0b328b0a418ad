/*
 * Drives queries through a set of slots that share one epoll instance. Run fills each slot through
 * Start, and the epoll event carries the slot's index back to Advance, which first sends the query
 * and then reads the reply until Finish counts it; the freed slot then launches again. OpenSilent
 * waits on the same epoll instance but tags its events with a descriptor, so it takes each
 * connection out once connected, before Run could read that tag as a slot index. The expected
 * answer and the source rotation outlive a single Run.
 */
#include "bench/closed_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr char kQuery[] = "{\"Request\":0}";
constexpr auto kDrainLimit = std::chrono::seconds(10);
constexpr auto kSilentLimit = std::chrono::seconds(60);
constexpr int kSilentPending = 256;  // well below the server's backlog
constexpr long kMaxErrors = 1000;    // past this the run measures nothing
constexpr int kBatch = 64;

// A non-blocking connect reports its outcome here once the socket turns writable: 0 means
// connected.
int SocketError(int fd) {
  int error = 0;
  socklen_t len = sizeof(error);
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  return error;
}

// Returns true so that Advance and Finish can count the failure and report the query over in one
// statement.
bool Fail(Stats& stats) {
  stats.errors++;
  return true;
}

}  // namespace

ClosedLoop::ClosedLoop(const sockaddr_in& target, int in_flight, std::string expect)
    : target_(target), slots_(in_flight), expect_(std::move(expect)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  for (size_t i = 0; i < slots_.size(); i++) slots_[i].index = i;
}

bool ClosedLoop::OpenSilent(int count) {
  auto deadline = Clock::now() + kSilentLimit;
  int connecting = 0;
  while (static_cast<int>(silent_.size()) < count || connecting > 0) {
    if (Clock::now() >= deadline) return false;
    // With a count of 1000, the first pass starts 256 connects; afterwards each finished one makes
    // room for another.
    while (static_cast<int>(silent_.size()) < count && connecting < kSilentPending) {
      os::OwnFd fd = Connect();
      if (!fd.valid()) return false;
      epoll_event event{.events = EPOLLOUT, .data = {.fd = fd.get()}};
      epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event);
      silent_.push_back(std::move(fd));
      connecting++;
    }
    epoll_event ready[kBatch];
    int n = os::RetryOnEintr([&] { return epoll_wait(epoll_.get(), ready, kBatch, 1000); });
    for (int i = 0; i < n; i++, connecting--) {
      // A connected socket stays writable, so leaving it registered would report it again and
      // count connecting down twice.
      epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, ready[i].data.fd, nullptr);
      if (SocketError(ready[i].data.fd) != 0) return false;
    }
  }
  return true;
}

Stats ClosedLoop::Run(long limit, Clock::time_point deadline) {
  Stats stats;
  long started = 0;
  int in_flight = 0;
  auto launch = [&](Slot& slot) {
    if (started >= limit || Clock::now() >= deadline || stats.errors >= kMaxErrors) return;
    if (!Start(slot)) {
      stats.errors++;
      return;
    }
    started++;
    in_flight++;
  };
  for (Slot& slot : slots_) launch(slot);
  auto drain_end = deadline + kDrainLimit;
  while (in_flight > 0 && Clock::now() < drain_end) {
    epoll_event ready[kBatch];
    int n = os::RetryOnEintr([&] { return epoll_wait(epoll_.get(), ready, kBatch, 1000); });
    for (int i = 0; i < n; i++) {
      Slot& slot = slots_[ready[i].data.u64];
      if (!Advance(slot, ready[i].events, stats)) continue;
      // Closing the socket also drops its epoll registration, so no DEL is needed before launch
      // reuses the slot.
      slot.fd.reset();
      in_flight--;
      launch(slot);
    }
  }
  return stats;
}

os::OwnFd ClosedLoop::Connect() {
  os::OwnFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  linger off{.l_onoff = 1, .l_linger = 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &off, sizeof(off));
  if (rotate_ && !BindNextSource(fd.get())) return os::OwnFd();
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&target_), sizeof(target_)) == 0 || errno == EINPROGRESS) {
    return fd;
  }
  // The switch is permanent, and the retry recurses once at most because rotate_ is now set.
  if (errno == EADDRNOTAVAIL && !rotate_) {
    rotate_ = true;
    return Connect();
  }
  perror("connect");
  return os::OwnFd();
}

// The port is chosen at connect time, per source address, so each address
// brings a whole fresh range of ports.
bool ClosedLoop::BindNextSource(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  sockaddr_in source{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
  source.sin_addr.s_addr = htonl(0x7f000002 + next_source_++ % 65000);
  return bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0;
}

bool ClosedLoop::Start(Slot& slot) {
  slot.start = Clock::now();
  slot.reply.clear();
  slot.fd = Connect();
  if (!slot.fd.valid()) return false;
  epoll_event event{.events = EPOLLOUT, .data = {.u64 = slot.index}};
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, slot.fd.get(), &event);
  return true;
}

// Moves a query on; true when it is over (answered or failed).
bool ClosedLoop::Advance(Slot& slot, uint32_t events, Stats& stats) {
  int fd = slot.fd.get();
  if (events & EPOLLOUT) {
    if (SocketError(fd) != 0 || send(fd, kQuery, sizeof(kQuery) - 1, MSG_NOSIGNAL) < 0) return Fail(stats);
    // Without the switch to EPOLLIN, the still writable socket would wake the loop at once and the
    // query would be sent again.
    epoll_event event{.events = EPOLLIN, .data = {.u64 = slot.index}};
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
    return false;
  }
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      slot.reply.append(buf, n);
    } else if (n == 0) {
      return Finish(slot, stats);
    } else {
      return errno == EAGAIN ? false : Fail(stats);
    }
  }
}

bool ClosedLoop::Finish(Slot& slot, Stats& stats) {
  if (slot.reply.empty()) return Fail(stats);
  // Kept across runs: an answer adopted during a warm-up run also judges the measured one. A
  // mismatch still counts as answered and adds a latency.
  if (expect_.empty()) expect_ = slot.reply;
  if (slot.reply != expect_) stats.mismatches++;
  stats.answered++;
  std::chrono::duration<double, std::micro> took = Clock::now() - slot.start;
  stats.latencies_us.push_back(took.count());
  return true;
}

}  // namespace bench
