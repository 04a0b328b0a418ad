// IPv4 addresses as text: dotted decimal ("192.168.1.40") and socket
// addresses as "ip:port" ("192.168.1.40:51234"), the form of log records,
// error texts, answers and the controller tool alike. Written by hand rather
// than with inet_ntop, which formats through sprintf: this runs for every
// query, and the printf machinery would be the only reason to load its pages.
// Stateless; safe from any thread.
#ifndef ZARNU_OS_ADDRESS_H_
#define ZARNU_OS_ADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>

#include <string>

namespace os {

// `bytes` are the four address bytes in network order.
void AppendDottedQuad(std::string& out, const uint8_t* bytes);

void AppendAddress(std::string& out, const sockaddr_in& address);
std::string AddressText(const sockaddr_in& address);

}  // namespace os

#endif  // ZARNU_OS_ADDRESS_H_
