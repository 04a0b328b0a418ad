// The device query server: TCP port, one JSON query, one JSON answer.
#ifndef ZARNU_SERVER_TCP_H_
#define ZARNU_SERVER_TCP_H_

#include <stdint.h>

#include "internal/base/error.h"

namespace server {

// Listens on 0.0.0.0:port and serves forever; returns only the error of
// opening the socket.
base::Error ListenTCP(uint16_t port);

}  // namespace server

#endif  // ZARNU_SERVER_TCP_H_
