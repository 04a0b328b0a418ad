// The power command receiver: UDP port, one JSON command per datagram.
//
// ListenUDP binds an IPv4 socket to 0.0.0.0:port (no address reuse, so a
// second receiver on the same port fails) and then receives forever. Each
// datagram, cut to 4096 bytes, is decoded as {"MacAddress":..., "Command":...};
// when the MAC names one of this machine's interfaces the command is carried
// out by commands::Execute before the next datagram is read, unless the
// datagram reached the kernel before the system's last resume (resume.h): a
// copy sent before a sleep is set aside, so that it never undoes a wake. Nothing is ever
// sent back. Every outcome is logged; only a failure to open the socket is
// returned.
//
// Ownership: the socket, the receive buffer and the netlink socket every
// datagram reads the MACs through (see netlink.h) belong to the ListenUDP
// call and live as long as it runs, which is the life of the process.
// Thread-safety: call ListenUDP from one dedicated thread, which stays in its
// network namespace; it blocks.
#ifndef ZARNU_SERVER_UDP_H_
#define ZARNU_SERVER_UDP_H_

#include <stdint.h>

#include "internal/base/error.h"

namespace server {

// Binds 0.0.0.0:port and receives forever; returns only the error of opening
// the socket, e.g. "listen udp4 0.0.0.0:20388: bind: address already in use".
// `listening` (if not null) is called once in this thread, right after the
// "UDP server listening" record: datagrams are queued for it from then on.
base::Error ListenUDP(uint16_t port, void (*listening)() = nullptr);

}  // namespace server

#endif  // ZARNU_SERVER_UDP_H_
