// The power command receiver: UDP port, one JSON command per datagram.
#ifndef ZARNU_SERVER_UDP_H_
#define ZARNU_SERVER_UDP_H_

#include <stdint.h>

#include "internal/base/error.h"

namespace server {

// Binds 0.0.0.0:port and receives forever; returns only the error of opening
// the socket.
base::Error ListenUDP(uint16_t port);

}  // namespace server

#endif  // ZARNU_SERVER_UDP_H_
