#include "ctl/resolve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "ctl/address.h"
#include "internal/os/deadline.h"
#include "internal/os/fd.h"

namespace ctl {

namespace {

// What the child writes back: one record, smaller than PIPE_BUF, so it
// arrives whole or not at all.
struct Answer {
  int rc = EAI_FAIL;  // getaddrinfo's return
  int error = 0;      // errno, for EAI_SYSTEM
  in_addr address{};
  bool ipv6_only = false;  // no IPv4 address, but an IPv6 one
};

int LookUpFamily(const std::string& name, int family, addrinfo** list) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  return ::getaddrinfo(name.c_str(), nullptr, &hints, list);
}

Answer LookUp(const std::string& name) {
  Answer answer;
  addrinfo* list = nullptr;
  answer.rc = LookUpFamily(name, AF_INET, &list);
  answer.error = errno;
  if (answer.rc == 0) {
    answer.address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
  } else if (answer.rc != EAI_SYSTEM) {
    // Say why a name that does resolve will not do. A hosts file's IPv6
    // line sends the IPv4 lookup on to DNS, whose failure is no reason.
    if (LookUpFamily(name, AF_INET6, &list) == 0) {
      answer.ipv6_only = true;
      ::freeaddrinfo(list);
    }
  }
  return answer;
}

base::Error LookUpError(const std::string& what, const Answer& answer) {
  if (answer.rc == EAI_SYSTEM) return base::PosixError(what, answer.error);
  if (answer.ipv6_only) return base::Error::New(what + ": IPv4 only: the name has IPv6 addresses alone");
  std::string reason = gai_strerror(answer.rc);
  // Error texts start in lower case, like the service's.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return base::Error::New(what + ": " + reason);
}

// The child's answer, or nothing when the deadline passed first.
base::Result<std::optional<Answer>> AwaitAnswer(int fd, const Deadline& deadline) {
  pollfd p{fd, POLLIN, 0};
  int ready = os::RetryOnEintr([&] { return ::poll(&p, 1, deadline.MillisecondsLeft()); });
  if (ready < 0) return base::PosixError("poll", errno);
  if (ready == 0) return std::optional<Answer>();
  Answer answer;
  ssize_t n = os::RetryOnEintr([&] { return ::read(fd, &answer, sizeof answer); });
  if (n != static_cast<ssize_t>(sizeof answer)) return base::Error::New("the lookup ended without an answer");
  return std::optional<Answer>(answer);
}

}  // namespace

int Deadline::MillisecondsLeft() const { return os::MillisecondsUntil(at); }

base::Error NoAnswerWithin(const std::string& what, std::chrono::milliseconds span) {
  int64_t ms = span.count();
  std::string text = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return base::Error::New(what + ": no answer within " + text);
}

base::Result<in_addr> Resolve(std::string_view host, const Deadline& deadline) {
  if (std::optional<uint32_t> literal = ParseDottedDecimal(host)) return in_addr{htonl(*literal)};
  const std::string name(host);
  const std::string what = "resolve " + name;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return base::Error::Wrap(what, base::PosixError("pipe2", errno));
  os::OwnFd from_child(ends[0]);
  os::OwnFd to_parent(ends[1]);
  pid_t pid = ::fork();
  if (pid < 0) return base::Error::Wrap(what, base::PosixError("fork", errno));
  if (pid == 0) {
    Answer answer = LookUp(name);
    (void)os::RetryOnEintr([&] { return ::write(to_parent.get(), &answer, sizeof answer); });
    ::_exit(0);  // no atexit handlers, no stdio buffers flushed twice
  }
  to_parent.reset();
  base::Result<std::optional<Answer>> answer = AwaitAnswer(from_child.get(), deadline);
  // Done or given up on: either way the child has nothing left to do.
  ::kill(pid, SIGKILL);
  (void)os::RetryOnEintr([&] { return ::waitpid(pid, nullptr, 0); });
  if (!answer.ok()) return base::Error::Wrap(what, answer.error());
  if (!answer.value()) return NoAnswerWithin(what, deadline.span);
  if (answer.value()->rc != 0) return LookUpError(what, *answer.value());
  return answer.value()->address;
}

}  // namespace ctl
