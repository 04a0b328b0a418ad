#include "internal/os/address.h"

#include <arpa/inet.h>
#include <string.h>

#include <charconv>

namespace os {

void AppendAddress(std::string& out, const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN + 6];
  // inet_ntop cannot fail for AF_INET with a buffer this size.
  ::inet_ntop(AF_INET, &address.sin_addr, text, INET_ADDRSTRLEN);
  char* end = text + strlen(text);
  *end++ = ':';
  end = std::to_chars(end, text + sizeof text, ntohs(address.sin_port)).ptr;
  out.append(text, end);
}

std::string AddressText(const sockaddr_in& address) {
  std::string text;
  AppendAddress(text, address);
  return text;
}

}  // namespace os
