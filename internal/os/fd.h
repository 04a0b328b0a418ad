// OwnFd: the one owner of a file descriptor. Move-only; closes on
// destruction. Not thread-safe: one owner, one thread at a time.
//
// RetryOnEintr: the one place where a system call interrupted by a signal is
// retried. Every blocking call of the service goes through it.
#ifndef ZARNU_OS_FD_H_
#define ZARNU_OS_FD_H_

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace os {

class OwnFd {
 public:
  OwnFd() = default;
  explicit OwnFd(int fd) : fd_(fd) {}
  OwnFd(OwnFd&& other) noexcept : fd_(other.release()) {}
  OwnFd& operator=(OwnFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnFd(const OwnFd&) = delete;
  OwnFd& operator=(const OwnFd&) = delete;
  ~OwnFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes fd. close() is not retried
  // on EINTR: on Linux the descriptor is gone whatever close() returns.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace os

#endif  // ZARNU_OS_FD_H_
