// One connection of the device query server: one read, one answer or none.
//
// handleTCPConn reads once, at most 1024 bytes, and takes what it got as the
// whole query: a valid device meta data request ({"Request":0}) is answered
// with this machine's InterfaceMetaData as JSON in one send; anything else is
// logged and dropped without a byte written. End of stream counts as an empty
// query. The connection is closed on every way out, except when the socket
// has nothing to read yet: then nothing happens and the caller waits for it.
// Log records the calling thread holds back (logging::Batch) are written
// before the answer is sent and before the connection is closed.
//
// The answer reads the interfaces through the caller's netlink socket.
//
// Ownership: a TCPConn owns its socket; handleTCPConn closes it once served.
// The netlink socket stays the caller's. Thread-safety: a TCPConn and a
// netlink socket belong to one thread; handleTCPConn may run in any number
// of threads on different connections, each with a netlink socket of its own.
#ifndef ZARNU_SERVER_TCP_CONN_H_
#define ZARNU_SERVER_TCP_CONN_H_

#include <netinet/in.h>
#include <stdint.h>

#include "internal/network/netlink.h"
#include "internal/os/fd.h"

namespace server {

// Everything a waiting connection costs besides its descriptor.
struct TCPConn {
  os::OwnFd fd;  // non-blocking
  sockaddr_in peer{};
};

// Returns false, having done nothing, when the read would block.
bool handleTCPConn(TCPConn& conn, network::NetlinkSocket& netlink);

}  // namespace server

#endif  // ZARNU_SERVER_TCP_CONN_H_
