#include "internal/os/journal_stream.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <charconv>

#include "internal/os/fd.h"
#include "internal/os/unix_address.h"

namespace os {

namespace {

bool ParseNumber(std::string_view text, unsigned long long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// SO_SNDTIMEO also bounds a Unix stream socket's connect; zero: no bound.
// The least bound the kernel takes is one clock tick.
constexpr timeval kConnectAtOnce{0, 1};
constexpr timeval kNoBound{0, 0};

base::Error SetSendTimeout(int fd, timeval timeout) {
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return base::PosixError("journal stream: setsockopt", errno);
  }
  return base::Error();
}

}  // namespace

bool IsJournalStream(int fd) {
  const char* named = ::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  std::string_view text(named);
  size_t colon = text.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), device) ||
      !ParseNumber(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  return st.st_dev == device && st.st_ino == inode;
}

base::Error ReopenJournalStream(int fd, const std::string& socket_path,
                                std::string_view identifier) {
  base::Result<UnixAddress> address = MakeUnixAddress(socket_path);
  if (!address.ok()) return base::Error::Wrap("journal stream: " + socket_path, address.error());
  // Blocking, as the stream systemd made: a record is never cut. Only a
  // full listen queue could hold connect, and the logger's lock is held
  // meanwhile, so a journald that cannot take the stream now is given up
  // within a clock tick (EAGAIN); the logger tries again a second later.
  OwnFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!stream.valid()) return base::PosixError("journal stream: socket", errno);
  if (base::Error error = SetSendTimeout(stream.get(), kConnectAtOnce); !error.ok()) return error;
  if (RetryOnEintr([&] {
        return ::connect(stream.get(), address.value().get(), address.value().size);
      }) != 0) {
    return base::PosixError("journal stream: connect " + socket_path, errno);
  }
  if (base::Error error = SetSendTimeout(stream.get(), kNoBound); !error.ok()) return error;
  // journald only reads. The header systemd sends for a unit by default:
  // identifier, unit (left empty: journald takes it from the cgroup),
  // facility daemon and level info (30), level prefix, and no forwarding to
  // syslog, the kernel log or the console.
  std::string header(identifier);
  header.append("\n\n30\n1\n0\n0\n0\n");
  ::shutdown(stream.get(), SHUT_RD);
  // A new socket's buffer takes the few bytes at once.
  ssize_t sent = RetryOnEintr(
      [&] { return ::send(stream.get(), header.data(), header.size(), MSG_NOSIGNAL); });
  if (sent != static_cast<ssize_t>(header.size())) {
    return base::PosixError("journal stream: send header", sent < 0 ? errno : EAGAIN);
  }
  // Without O_CLOEXEC, as standard output was.
  if (::dup3(stream.get(), fd, 0) < 0) return base::PosixError("journal stream: dup3", errno);
  return base::Error();
}

}  // namespace os
