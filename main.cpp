// zarnu-companion: answers device queries on TCP and power commands on UDP,
// port 20388, and logs to standard output.
//
// The entry starts one thread per endpoint and waits for both: a thread ends
// only when its endpoint has finished without an error, so joining both is
// waiting for every endpoint to finish. An endpoint that cannot open its
// socket, or whose loop breaks, ends the process at once with status 1. Once
// both are open, the entry tells the service manager, if any, that the
// service is ready. There is no signal handling: signals end the process
// with their default action.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/base/error.h"
#include "internal/logging/logger.h"
#include "internal/os/journal_stream.h"
#include "internal/os/limits.h"
#include "internal/os/notify.h"
#include "internal/server/tcp.h"
#include "internal/server/udp.h"
#include "internal/wire/protocol.h"

namespace {

constexpr int kEndpoints = 2;

// Endpoints whose socket is open. The entry waits for both, then sends
// READY=1 itself: once, only when both ports take traffic, and never from a
// thread that serves, since a manager whose queue is full may take long.
std::atomic<int> open_endpoints{0};

// systemd's default start timeout: past it the manager has given up anyway.
constexpr std::chrono::seconds kReadyWait{90};

// A standard descriptor left closed by whoever started the service would go
// to the next socket, and log records with it: to a peer, or as SIGPIPE from
// the listener. The null device holds the place for the life of the process.
void FillClosedStandardDescriptors() {
  int fd;
  do {
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  } while (fd >= 0 && fd <= STDERR_FILENO);
  if (fd > STDERR_FILENO) ::close(fd);
}

// Standard output to journald that a stop of journald ended: a new stream,
// as systemd made the first (see journal_stream.h).
bool ReopenJournal(int fd) {
  return os::ReopenJournalStream(fd, os::kJournalStdoutSocket, program_invocation_short_name).ok();
}

// Called by each endpoint once its socket is open, before it serves.
void EndpointListening() {
  open_endpoints.fetch_add(1);
  open_endpoints.notify_all();
}

void NotifyWhenListening() {
  for (int open = open_endpoints.load(); open < kEndpoints; open = open_endpoints.load()) {
    open_endpoints.wait(open);
  }
  base::Error error = os::NotifyReady(kReadyWait, [] {
    logging::Info("Readiness notification waits: the service manager's queue is full");
  });
  // Not fatal: the service serves either way, and the manager will time the
  // start out. Its record of that gives no cause; this one does.
  if (!error.ok()) logging::Error("Readiness notification error", {{"error", error}});
}

// Each message stands at its log call, where the record table's test finds it.
void UdpFailed(const base::Error& error) { logging::Error("UDP server error", {{"error", error}}); }
void TcpFailed(const base::Error& error) { logging::Error("TCP server error", {{"error", error}}); }

// One endpoint's task: serve, or end the process when the endpoint fails:
// its socket can't open, or (TCP) its loop breaks.
void RunEndpoint(base::Error (*listen)(uint16_t, void (*)()),
                 void (*failed)(const base::Error&)) {
  base::Error error = listen(wire::kPort, EndpointListening);
  if (!error.ok()) {
    failed(error);
    _exit(1);
  }
}

}  // namespace

int main() {
  // Three threads that seldom allocate at once need no malloc arena each;
  // one keeps the resident memory of an idle service small.
  ::mallopt(M_ARENA_MAX, 1);
  FillClosedStandardDescriptors();
  logging::InstallDefault(STDOUT_FILENO,
                          os::IsJournalStream(STDOUT_FILENO) ? ReopenJournal : nullptr);
  logging::Info("Zarnu Companion starting");
  os::RaiseOpenFileLimit();

  std::thread udp(RunEndpoint, server::ListenUDP, UdpFailed);
  std::thread tcp(RunEndpoint, server::ListenTCP, TcpFailed);
  NotifyWhenListening();
  udp.join();
  tcp.join();
  return 0;
}
