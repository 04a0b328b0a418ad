#include "internal/os/unix_address.h"

#include <stddef.h>
#include <string.h>

namespace os {

base::Result<UnixAddress> MakeUnixAddress(std::string_view name) {
  UnixAddress out;
  out.address.sun_family = AF_UNIX;
  if (name.empty() || (name[0] != '/' && name[0] != '@')) {
    return base::Error::New("not a socket path or abstract name");
  }
  // A path needs room for its closing NUL, which the zeroed address supplies;
  // an abstract name's leading NUL takes the place of '@' and none follows.
  bool abstract = name[0] == '@';
  if (name.size() > sizeof out.address.sun_path - (abstract ? 0 : 1)) {
    return base::Error::New("name too long");
  }
  memcpy(out.address.sun_path, name.data(), name.size());
  out.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (abstract) {
    out.address.sun_path[0] = '\0';
  } else {
    ++out.size;
  }
  return out;
}

}  // namespace os
