// Load generator for the device query server, loopback only.
//
// A closed loop keeps --conns queries in flight: each connects (non-blocking,
// through epoll), sends {"Request":0}, reads to end of file and checks that
// the answer is the expected one (--expect, else the first answer) before the
// next starts. --silent connections are opened first and held, without a
// byte sent, until the end. Every socket closes with SO_LINGER 0, so no
// TIME_WAIT builds up; should local ports run out anyway, source addresses
// rotate through 127.0.0.0/8.
//
// Prints "ready" after the silent connections and --warmup queries, then
// "result key=value..." after the measured phase, which ends after
// --duration seconds or --queries answers. With --sync it waits for a line on
// standard input after each of the two, so a driver can sample the server at
// those points. Exits 1 when any query failed or got a wrong answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "internal/os/fd.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kQuery[] = "{\"Request\":0}";
constexpr auto kDrainLimit = std::chrono::seconds(10);
constexpr auto kSilentLimit = std::chrono::seconds(60);
constexpr int kSilentPending = 256;  // well below the server's backlog
constexpr long kMaxErrors = 1000;    // past this the run measures nothing

struct Options {
  std::string host = "127.0.0.1";
  int port = 20388;
  int conns = 8;
  int silent = 0;
  double duration = 5;
  long queries = 10000000;
  long warmup = 200;
  std::string expect;
  bool sync = false;
};

struct Slot {
  size_t index = 0;
  os::OwnFd fd;
  Clock::time_point start;
  std::string reply;
};

struct Stats {
  long answered = 0;
  long errors = 0;
  long mismatches = 0;
  std::vector<double> latencies_us;
};

class Generator {
 public:
  explicit Generator(const Options& options) : options_(options), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(options.port);
    inet_pton(AF_INET, options.host.c_str(), &target_.sin_addr);
    expect_ = options.expect;
  }

  // Opens the silent connections; false when one could not be made.
  bool OpenSilent() {
    auto deadline = Clock::now() + kSilentLimit;
    int connecting = 0;
    while (static_cast<int>(silent_.size()) < options_.silent || connecting > 0) {
      if (Clock::now() >= deadline) return false;
      while (static_cast<int>(silent_.size()) < options_.silent && connecting < kSilentPending) {
        os::OwnFd fd = Connect();
        if (!fd.valid()) return false;
        epoll_event event{.events = EPOLLOUT, .data = {.fd = fd.get()}};
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event);
        silent_.push_back(std::move(fd));
        connecting++;
      }
      epoll_event ready[64];
      int n = os::RetryOnEintr([&] { return epoll_wait(epoll_.get(), ready, 64, 1000); });
      for (int i = 0; i < n; i++, connecting--) {
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, ready[i].data.fd, nullptr);
        if (SocketError(ready[i].data.fd) != 0) return false;
      }
    }
    return true;
  }

  // Runs queries until `limit` are answered or the deadline passes, then
  // lets the ones in flight finish.
  Stats Run(long limit, Clock::time_point deadline) {
    Stats stats;
    std::vector<Slot> slots(options_.conns);
    long started = 0;
    int in_flight = 0;
    auto launch = [&](size_t index) {
      if (started >= limit || Clock::now() >= deadline || stats.errors >= kMaxErrors) return;
      if (!Start(slots, index)) {
        stats.errors++;
        return;
      }
      started++;
      in_flight++;
    };
    for (size_t i = 0; i < slots.size(); i++) launch(i);
    auto drain_end = deadline + kDrainLimit;
    while (in_flight > 0 && Clock::now() < drain_end) {
      epoll_event ready[64];
      int n = os::RetryOnEintr([&] { return epoll_wait(epoll_.get(), ready, 64, 1000); });
      for (int i = 0; i < n; i++) {
        size_t index = ready[i].data.u64;
        if (!Advance(slots[index], ready[i].events, stats)) continue;
        slots[index].fd.reset();
        in_flight--;
        launch(index);
      }
    }
    return stats;
  }

 private:
  os::OwnFd Connect() {
    os::OwnFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    linger off{.l_onoff = 1, .l_linger = 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &off, sizeof(off));
    if (rotate_ && !BindNextSource(fd.get())) return os::OwnFd();
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&target_), sizeof(target_)) == 0 || errno == EINPROGRESS) {
      return fd;
    }
    if (errno == EADDRNOTAVAIL && !rotate_) {
      rotate_ = true;
      return Connect();
    }
    perror("connect");
    return os::OwnFd();
  }

  bool BindNextSource(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    sockaddr_in source{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
    source.sin_addr.s_addr = htonl(0x7f000002 + next_source_++ % 65000);
    return bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0;
  }

  static int SocketError(int fd) {
    int error = 0;
    socklen_t len = sizeof(error);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
  }

  bool Start(std::vector<Slot>& slots, size_t index) {
    Slot& slot = slots[index];
    slot.index = index;
    slot.start = Clock::now();
    slot.reply.clear();
    slot.fd = Connect();
    if (!slot.fd.valid()) return false;
    epoll_event event{.events = EPOLLOUT, .data = {.u64 = index}};
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, slot.fd.get(), &event);
    return true;
  }

  // Moves a query on; true when it is over (answered or failed).
  bool Advance(Slot& slot, uint32_t events, Stats& stats) {
    int fd = slot.fd.get();
    if (events & EPOLLOUT) {
      if (SocketError(fd) != 0 || send(fd, kQuery, sizeof(kQuery) - 1, MSG_NOSIGNAL) < 0) return Fail(stats);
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

  bool Finish(Slot& slot, Stats& stats) {
    if (slot.reply.empty()) return Fail(stats);
    if (expect_.empty()) expect_ = slot.reply;
    if (slot.reply != expect_) stats.mismatches++;
    stats.answered++;
    std::chrono::duration<double, std::micro> took = Clock::now() - slot.start;
    stats.latencies_us.push_back(took.count());
    return true;
  }

  static bool Fail(Stats& stats) {
    stats.errors++;
    return true;
  }

  const Options& options_;
  os::OwnFd epoll_;
  sockaddr_in target_{};
  std::string expect_;
  bool rotate_ = false;
  uint32_t next_source_ = 0;
  std::vector<os::OwnFd> silent_;
};

}  // namespace

namespace {

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(fraction * sorted.size());
  return sorted[std::min(rank, sorted.size() - 1)];
}

void PrintResult(Stats& stats, double seconds) {
  std::sort(stats.latencies_us.begin(), stats.latencies_us.end());
  printf("result answered=%ld errors=%ld mismatches=%ld seconds=%.3f qps=%.1f p50_us=%.1f p99_us=%.1f "
         "p999_us=%.1f max_us=%.1f\n",
         stats.answered, stats.errors, stats.mismatches, seconds, stats.answered / seconds,
         Percentile(stats.latencies_us, 0.50), Percentile(stats.latencies_us, 0.99),
         Percentile(stats.latencies_us, 0.999), stats.latencies_us.empty() ? 0 : stats.latencies_us.back());
  fflush(stdout);
}

void WaitForDriver(const Options& options) {
  std::string line;
  if (options.sync) std::getline(std::cin, line);
}

bool ParseOption(Options& options, const std::string& arg) {
  size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  std::string key = arg.substr(2, eq - 2);
  const char* value = arg.c_str() + eq + 1;
  if (key == "host") options.host = value;
  else if (key == "port") options.port = atoi(value);
  else if (key == "conns") options.conns = atoi(value);
  else if (key == "silent") options.silent = atoi(value);
  else if (key == "duration") options.duration = atof(value);
  else if (key == "queries") options.queries = atol(value);
  else if (key == "warmup") options.warmup = atol(value);
  else if (key == "expect") options.expect = value;
  else if (key == "sync") options.sync = atoi(value) != 0;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    if (!ParseOption(options, argv[i])) {
      fprintf(stderr,
              "usage: %s [--host=127.0.0.1] [--port=20388] [--conns=8] [--silent=0] [--duration=5]\n"
              "          [--queries=N] [--warmup=200] [--expect=ANSWER] [--sync=1]\n",
              argv[0]);
      return 2;
    }
  }
  if (options.host.rfind("127.", 0) != 0 || options.conns < 1 || options.duration > 600) {
    fprintf(stderr, "loopback only, at least one connection, at most 600 s\n");
    return 2;
  }
  Generator generator(options);
  if (!generator.OpenSilent()) {
    fprintf(stderr, "could not open %d silent connections\n", options.silent);
    return 1;
  }
  Stats warm = generator.Run(options.warmup, Clock::now() + std::chrono::seconds(30));
  printf("ready silent=%d warmup=%ld errors=%ld\n", options.silent, warm.answered, warm.errors);
  fflush(stdout);
  WaitForDriver(options);

  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
  Stats stats = generator.Run(options.queries, deadline);
  std::chrono::duration<double> seconds = Clock::now() - start;
  PrintResult(stats, seconds.count());
  WaitForDriver(options);
  bool clean = warm.errors + warm.mismatches + stats.errors + stats.mismatches == 0 && stats.answered > 0;
  return clean ? 0 : 1;
}
