#include "ctl/scan.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>

#include "ctl/client.h"
#include "ctl/resolve.h"
#include "internal/os/address.h"
#include "internal/os/fd.h"
#include "internal/os/limits.h"

namespace ctl {

namespace {

enum class Progress { kWaiting, kDone };

// Where one address stands. Kept for every address, so that replies can be
// reported in address order whatever order they finish in.
struct Outcome {
  bool done = false;
  bool replied = false;  // it took the connection: report it
  std::string answer;
  base::Error error;
};

// One exchange in flight.
struct Slot {
  os::OwnFd fd;
  size_t target = 0;
  Clock::time_point deadline;
  bool connected = false;
  std::string peer;  // ip:port, for error texts
};

class Scanner {
 public:
  Scanner(const std::vector<uint32_t>& addresses, const ScanSettings& settings, std::string_view query)
      : addresses_(addresses), settings_(settings), query_(query), outcomes_(addresses.size()),
        slots_(settings.window), recent_starts_(settings.pace, Clock::time_point::min()) {
    for (size_t i = slots_.size(); i > 0; --i) free_.push_back(i - 1);
  }

  base::Result<size_t> Run(const std::function<void(const ScanReply&)>& report);

 private:
  base::Error Start(size_t target);
  Progress Advance(Slot& slot);
  Progress Read(Slot& slot);
  // An error drops what was read; ok keeps it as the answer.
  void Finish(size_t index, bool replied, base::Error error = base::Error());
  // Whether addresses_[target] counts against the pace; asked once each.
  bool Paced(size_t target);
  // When the pace lets the next paced address start.
  Clock::time_point NextStartAllowed() const;
  int MillisecondsToNextEvent(bool more_to_start) const;

  const std::vector<uint32_t>& addresses_;
  const ScanSettings settings_;
  const std::string_view query_;
  std::vector<Outcome> outcomes_;
  std::vector<Slot> slots_;
  std::vector<size_t> free_;  // indices of idle slots
  // When each of the last `pace` paced starts happened, as a ring: the
  // start `pace` places back from the next one sits at starts_ % pace.
  std::vector<Clock::time_point> recent_starts_;
  size_t starts_ = 0;
  size_t asked_ = SIZE_MAX;  // the target Paced last answered for
  bool asked_paced_ = true;
  os::OwnFd epoll_;
};

// The stop descriptor's mark in the epoll set; slots are numbered from 0.
constexpr uint32_t kStopMark = UINT32_MAX;

base::Result<size_t> Scanner::Run(const std::function<void(const ScanReply&)>& report) {
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) return base::PosixError("epoll_create1", errno);
  if (settings_.stop_fd >= 0) {
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u32 = kStopMark;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, settings_.stop_fd, &stop) != 0) {
      return base::PosixError("epoll_ctl", errno);
    }
  }
  size_t next = 0;      // the next address to start
  size_t reported = 0;  // every address before this one is done and reported
  epoll_event events[64];
  while (reported < addresses_.size()) {
    while (!free_.empty() && next < addresses_.size() &&
           (!Paced(next) || NextStartAllowed() <= Clock::now())) {
      base::Error error = Start(next++);
      if (!error.ok()) return error;
    }
    for (; reported < next && outcomes_[reported].done; ++reported) {
      Outcome& outcome = outcomes_[reported];
      if (outcome.replied) {
        report({addresses_[reported], std::move(outcome.answer), outcome.error});
      }
      outcome.answer = std::string();  // handed on: free its memory
    }
    if (reported == addresses_.size()) break;

    // With nothing in flight, this only sleeps until the pace allows more;
    // an address that is not paced has been started already.
    bool more_to_start = !free_.empty() && next < addresses_.size();
    int ready = os::RetryOnEintr([&] {
      return ::epoll_wait(epoll_.get(), events, 64, MillisecondsToNextEvent(more_to_start));
    });
    if (ready < 0) return base::PosixError("epoll_wait", errno);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u32 == kStopMark) return reported;
      size_t index = events[i].data.u32;
      if (Advance(slots_[index]) == Progress::kDone) free_.push_back(index);
    }
    Clock::time_point now = Clock::now();
    for (size_t index = 0; index < slots_.size(); ++index) {
      Slot& slot = slots_[index];
      if (!slot.fd.valid() || slot.deadline > now) continue;
      // A connection that never came up is no companion; one that did and
      // stays silent may be a slow one, which the user should hear about.
      if (slot.connected) {
        Finish(index, true, NoAnswerWithin("read from " + slot.peer, settings_.timeout));
      } else {
        Finish(index, false);
      }
      free_.push_back(index);
    }
  }
  return reported;
}

base::Error Scanner::Start(size_t target) {
  size_t index = free_.back();
  Slot& slot = slots_[index];
  slot.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!slot.fd.valid()) return base::PosixError("socket", errno);
  free_.pop_back();
  Clock::time_point now = Clock::now();
  if (Paced(target)) recent_starts_[starts_++ % recent_starts_.size()] = now;
  slot.target = target;
  slot.connected = false;
  slot.deadline = now + settings_.timeout;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings_.port);
  address.sin_addr.s_addr = htonl(addresses_[target]);
  slot.peer = os::AddressText(address);
  // A non-blocking connect is not restarted after EINTR: it goes on and
  // reports through SO_ERROR like EINPROGRESS.
  if (::connect(slot.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    Finish(index, false);  // refused or unreachable at once: no companion there
    free_.push_back(index);
    return base::Error();
  }
  epoll_event event{};
  event.events = EPOLLOUT;
  event.data.u32 = static_cast<uint32_t>(index);
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, slot.fd.get(), &event) != 0) {
    return base::PosixError("epoll_ctl", errno);
  }
  return base::Error();
}

Progress Scanner::Advance(Slot& slot) {
  size_t index = static_cast<size_t>(&slot - slots_.data());
  if (slot.connected) return Read(slot);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(slot.fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    Finish(index, false);
    return Progress::kDone;
  }
  slot.connected = true;
  // The connection is fresh, so the query (a few bytes) fits its send
  // buffer whole: the service reads once and must get it in one piece.
  ssize_t sent = os::RetryOnEintr(
      [&] { return ::send(slot.fd.get(), query_.data(), query_.size(), MSG_NOSIGNAL); });
  if (sent < 0 || static_cast<size_t>(sent) != query_.size()) {
    Finish(index, true, sent < 0 ? base::PosixError("send to " + slot.peer, errno)
                                     : base::Error::New("send to " + slot.peer + ": short write"));
    return Progress::kDone;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = static_cast<uint32_t>(index);
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, slot.fd.get(), &event) != 0) {
    Finish(index, true, base::PosixError("epoll_ctl", errno));
    return Progress::kDone;
  }
  return Progress::kWaiting;
}

// The service writes its answer and closes: end of stream ends the answer.
Progress Scanner::Read(Slot& slot) {
  size_t index = static_cast<size_t>(&slot - slots_.data());
  std::string& answer = outcomes_[slot.target].answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = os::RetryOnEintr([&] { return ::recv(slot.fd.get(), buffer, sizeof buffer, 0); });
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      if (answer.size() <= kMaxAnswer) continue;
      Finish(index, true, base::Error::New("read from " + slot.peer + ": answer longer than 64 KiB"));
      return Progress::kDone;
    }
    if (n < 0 && errno == EAGAIN) return Progress::kWaiting;
    if (n < 0) {
      Finish(index, true, base::PosixError("read from " + slot.peer, errno));
    } else if (answer.empty()) {
      Finish(index, true, base::Error::New(slot.peer + " closed the connection without answering"));
    } else {
      Finish(index, true);
    }
    return Progress::kDone;
  }
}

void Scanner::Finish(size_t index, bool replied, base::Error error) {
  Slot& slot = slots_[index];
  Outcome& outcome = outcomes_[slot.target];
  outcome.done = true;
  outcome.replied = replied;
  if (!error.ok()) outcome.answer.clear();
  outcome.error = std::move(error);
  slot.fd.reset();  // closing also takes it out of the epoll set
}

bool Scanner::Paced(size_t target) {
  if (asked_ != target) {
    asked_ = target;
    asked_paced_ = !settings_.paced || settings_.paced(addresses_[target]);
  }
  return asked_paced_;
}

Clock::time_point Scanner::NextStartAllowed() const {
  Clock::time_point pace_back = recent_starts_[starts_ % recent_starts_.size()];
  return pace_back == Clock::time_point::min() ? pace_back : pace_back + settings_.pace_span;
}

int Scanner::MillisecondsToNextEvent(bool more_to_start) const {
  Clock::time_point next = more_to_start ? NextStartAllowed() : Clock::time_point::max();
  for (const Slot& slot : slots_) {
    if (slot.fd.valid()) next = std::min(next, slot.deadline);
  }
  Clock::time_point now = Clock::now();
  if (next <= now) return 0;
  // Something is always in flight or waiting on the pace; the cap only
  // keeps the cast sound.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::min<int64_t>(left.count(), 60'000));
}

}  // namespace

base::Error CheckRoute(const Ipv4Network& network) {
  const std::string what = "scan " + NetworkText(network);
  os::OwnFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::PosixError("socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9);  // any port: nothing is sent
  // A host address of the network: past the network address when it has one.
  address.sin_addr.s_addr = htonl(network.base + (network.prefix < 31 ? 1 : 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::PosixError(what, errno);
  }
  return base::Error();
}

base::Result<size_t> WindowWithin(uint64_t limit, size_t open, size_t wanted) {
  uint64_t used = uint64_t{open} + kScanSpareDescriptors;
  if (limit <= used) {
    return base::Error::New("scan: too few descriptors: the open-file limit is " + std::to_string(limit) +
                            " and " + std::to_string(open) + " are open");
  }
  return static_cast<size_t>(std::min<uint64_t>(wanted, limit - used));
}

base::Result<size_t> FitWindow(size_t wanted) {
  os::RaiseOpenFileLimit();
  rlimit limit{};
  (void)::getrlimit(RLIMIT_NOFILE, &limit);
  // The limit bounds descriptor numbers, not their count: only those open
  // below it take room. Without /proc, count standard input, output, error.
  size_t open = 3;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      uint64_t fd = strtoull(entry->d_name, nullptr, 10);
      open += fd < limit.rlim_cur && static_cast<int>(fd) != ::dirfd(fds);
    }
    ::closedir(fds);
  }
  return WindowWithin(limit.rlim_cur, open, wanted);
}

base::Result<size_t> Scan(const std::vector<uint32_t>& addresses, const ScanSettings& settings,
                          std::string_view query, const std::function<void(const ScanReply&)>& report) {
  if (settings.window == 0 || settings.pace == 0) {
    return base::Error::New("scan window and pace must not be zero");
  }
  Scanner scanner(addresses, settings, query);
  return scanner.Run(report);
}

}  // namespace ctl
