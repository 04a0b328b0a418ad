// AF_UNIX socket addresses from names in the form systemd hands services
// ($NOTIFY_SOCKET, journald's sockets): a path starting with '/', or a name
// in the abstract namespace starting with '@', which stands for the leading
// NUL byte. Pure; safe from any thread.
#ifndef ZARNU_OS_UNIX_ADDRESS_H_
#define ZARNU_OS_UNIX_ADDRESS_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "internal/base/error.h"

namespace os {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t size = 0;  // what bind, connect and sendto take with it
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Fails with "not a socket path or abstract name" or "name too long".
base::Result<UnixAddress> MakeUnixAddress(std::string_view name);

}  // namespace os

#endif  // ZARNU_OS_UNIX_ADDRESS_H_
