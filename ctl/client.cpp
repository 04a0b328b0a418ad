/*
 * Carries one request to a peer over IPv4, either as a TCP exchange or as a single UDP datagram.
 * Both ways start in ResolvePeer, whose Peer holds the socket address and the text that later
 * errors quote. The TCP side runs on a non-blocking socket: Connect, SendAll and ReadToEnd try the
 * system call first and go to Await only when it cannot proceed, so the one Deadline passed along
 * bounds their waiting.
 */
#include "ctl/client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "ctl/resolve.h"
#include "internal/os/address.h"
#include "internal/os/fd.h"

namespace ctl {

namespace {

struct Peer {
  sockaddr_in address{};
  std::string text;  // ip:port, for error texts
};

base::Result<Peer> ResolvePeer(std::string_view host, uint16_t port, const Deadline& deadline) {
  base::Result<in_addr> address = Resolve(host, deadline);
  if (!address.ok()) return address.error();
  Peer peer;
  peer.address.sin_family = AF_INET;
  peer.address.sin_port = htons(port);
  peer.address.sin_addr = address.value();
  peer.text = os::AddressText(peer.address);
  return peer;
}

// Waits until fd is ready for `events` or the deadline passes.
base::Error Await(int fd, short events, const Deadline& deadline, const std::string& what) {
  pollfd p{fd, events, 0};
  // The time left is worked out anew at each retry, so signals cannot stretch the wait past the
  // deadline.
  int ready = os::RetryOnEintr([&] { return ::poll(&p, 1, deadline.MillisecondsLeft()); });
  if (ready < 0) return base::PosixError("poll", errno);
  if (ready == 0) return NoAnswerWithin(what, deadline.span);
  // poll also returns for POLLERR and POLLHUP, so success here means only that the wait is over;
  // the caller's next call on fd reports the actual failure.
  return base::Error();
}

base::Result<os::OwnFd> Connect(const Peer& peer, const Deadline& deadline) {
  os::OwnFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return base::PosixError("socket", errno);
  const std::string what = "connect " + peer.text;
  // A non-blocking connect is not restarted after EINTR: it goes on in the
  // background and reports through SO_ERROR like EINPROGRESS.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return base::PosixError(what, errno);
    base::Error waited = Await(fd.get(), POLLOUT, deadline, what);
    if (!waited.ok()) return waited;
    // Writable means the attempt has ended, not that it succeeded: a refused connection wakes poll
    // too. SO_ERROR tells the two apart, 0 meaning connected.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return base::PosixError(what, error);
  }
  return fd;
}

base::Error SendAll(int fd, std::string_view data, const Peer& peer, const Deadline& deadline) {
  const std::string what = "send to " + peer.text;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection the peer has closed into an EPIPE error; otherwise SIGPIPE
    // would by default end the program. The call may take only part of the data: if it accepts 60
    // of 100 bytes, the loop sends the other 40.
    ssize_t n = os::RetryOnEintr([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN) return base::PosixError(what, errno);
    base::Error waited = Await(fd, POLLOUT, deadline, what);
    if (!waited.ok()) return waited;
  }
  return base::Error();
}

// The service writes its answer and closes; end of stream ends the answer.
base::Result<std::string> ReadToEnd(int fd, const Peer& peer, const Deadline& deadline) {
  const std::string what = "read from " + peer.text;
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = os::RetryOnEintr([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
    if (n == 0) return answer;
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      // Checked after appending, so the text held never exceeds 64 KiB plus one buffer, 69632
      // bytes; an answer of exactly 65536 bytes still passes.
      if (answer.size() > kMaxAnswer) return base::Error::New(what + ": answer longer than 64 KiB");
      continue;
    }
    if (errno != EAGAIN) return base::PosixError(what, errno);
    base::Error waited = Await(fd, POLLIN, deadline, what);
    if (!waited.ok()) return waited;
  }
}

}  // namespace

base::Result<Answer> Query(std::string_view host, uint16_t port, std::string_view query,
                           std::chrono::milliseconds timeout) {
  // Set once, before resolving, so the steps share one budget: with a timeout of 5000 ms, a lookup
  // that takes 1200 leaves 3800 for connecting, sending and reading.
  const Deadline deadline = Deadline::After(timeout);
  base::Result<Peer> peer = ResolvePeer(host, port, deadline);
  if (!peer.ok()) return peer.error();
  base::Result<os::OwnFd> fd = Connect(peer.value(), deadline);
  if (!fd.ok()) return fd.error();
  base::Error sent = SendAll(fd.value().get(), query, peer.value(), deadline);
  if (!sent.ok()) return sent;
  base::Result<std::string> answer = ReadToEnd(fd.value().get(), peer.value(), deadline);
  if (!answer.ok()) return answer.error();
  // A peer that accepts and closes at once ends the read without an error; refusing it here is
  // what keeps Answer::bytes from being empty.
  if (answer.value().empty()) {
    return base::Error::New(peer.value().text + " closed the connection without answering");
  }
  return Answer{peer.value().address, std::move(answer.value())};
}

base::Result<sockaddr_in> SendDatagram(std::string_view destination, uint16_t port,
                                       std::string_view payload) {
  base::Result<Peer> peer = ResolvePeer(destination, port, Deadline::After(kSendResolveTimeout));
  if (!peer.ok()) return peer.error();
  os::OwnFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::PosixError("socket", errno);
  // Without it the kernel refuses any broadcast destination with EACCES.
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return base::PosixError("setsockopt SO_BROADCAST", errno);
  }
  const sockaddr_in& to = peer.value().address;
  // A datagram goes out whole or not at all, so there is no remainder to loop over as in SendAll.
  ssize_t n = os::RetryOnEintr([&] {
    return ::sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
  });
  if (n < 0 && errno == ENETUNREACH && to.sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
    // No default route: the limited broadcast has no way out, an address of
    // the machine or of its network may.
    return base::Error::New(base::PosixError("send to " + peer.value().text, errno).text() +
                            " (no route for the broadcast; name the machine's address or its "
                            "network's broadcast address with --to)");
  }
  if (n < 0) return base::PosixError("send to " + peer.value().text, errno);
  return to;
}

}  // namespace ctl
