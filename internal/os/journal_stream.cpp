#include "internal/os/journal_stream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <charconv>

#include "internal/os/fd.h"

namespace os {

namespace {

bool ParseNumber(std::string_view text, unsigned long long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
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
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    return base::Error::New("journal stream: socket path too long: " + socket_path);
  }
  memcpy(address.sun_path, socket_path.data(), socket_path.size());
  OwnFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!stream.valid()) return base::PosixError("journal stream: socket", errno);
  if (RetryOnEintr([&] {
        return ::connect(stream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }) != 0) {
    return base::PosixError("journal stream: connect " + socket_path, errno);
  }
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
  // Blocking again, as the stream systemd made: a record is never cut.
  int flags = ::fcntl(stream.get(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::PosixError("journal stream: fcntl", errno);
  }
  // Without O_CLOEXEC, as standard output was.
  if (::dup3(stream.get(), fd, 0) < 0) return base::PosixError("journal stream: dup3", errno);
  return base::Error();
}

}  // namespace os
