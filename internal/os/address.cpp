/*
 * Builds each text in a stack buffer sized for the longest case, then appends it in one step,
 * keeping what the string already holds.
 */
#include "internal/os/address.h"

#include <charconv>

namespace os {

void AppendDottedQuad(std::string& out, const uint8_t* bytes) {
  char text[sizeof "255.255.255.255"];
  char* end = text;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = bytes[i];
    if (i > 0) *end++ = '.';
    // Leading zeros are dropped, inner ones kept: 100 passes both tests and gives "100", while 9
    // gives "9".
    if (b >= 100) *end++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *end++ = static_cast<char>('0' + b / 10 % 10);
    *end++ = static_cast<char>('0' + b % 10);
  }
  out.append(text, end);
}

void AppendAddress(std::string& out, const sockaddr_in& address) {
  AppendDottedQuad(out, reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr));
  char port[sizeof ":65535"];
  port[0] = ':';
  // Cannot run out of room: 65535 needs five characters.
  char* end = std::to_chars(port + 1, port + sizeof port, ntohs(address.sin_port)).ptr;
  out.append(port, end);
}

std::string AddressText(const sockaddr_in& address) {
  std::string text;
  AppendAddress(text, address);
  return text;
}

}  // namespace os
