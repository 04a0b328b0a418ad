// IPv4 socket addresses as text, "ip:port" (e.g. "192.168.1.40:51234"): the
// form of log records, error texts and the controller tool alike.
// Stateless; safe from any thread.
#ifndef ZARNU_OS_ADDRESS_H_
#define ZARNU_OS_ADDRESS_H_

#include <netinet/in.h>

#include <string>

namespace os {

void AppendAddress(std::string& out, const sockaddr_in& address);
std::string AddressText(const sockaddr_in& address);

}  // namespace os

#endif  // ZARNU_OS_ADDRESS_H_
