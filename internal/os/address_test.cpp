/*
 * Compares the handwritten formatting with inet_ntop, then checks that appending leaves earlier
 * text alone.
 */
#include "internal/os/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace os {
namespace {

sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A mistyped address in a table would otherwise be compared as 0.0.0.0.
  EXPECT_EQ(inet_pton(AF_INET, ip, &address.sin_addr), 1) << ip;
  return address;
}

TEST(AddressTest, FormsIpColonPortLikeInetNtop) {
  // Covers octets of one, two and three digits, zeros inside an octet (100), and both ends of the
  // port range.
  const struct {
    const char* ip;
    uint16_t port;
  } cases[] = {
      {"0.0.0.0", 0},          {"127.0.0.1", 20388}, {"192.168.1.40", 51234},
      {"10.0.100.9", 1},       {"255.255.255.255", 65535},
      {"1.20.199.250", 80},
  };
  for (const auto& c : cases) {
    const sockaddr_in address = Address(c.ip, c.port);
    char expected[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &address.sin_addr, expected, sizeof expected), nullptr);
    EXPECT_EQ(AddressText(address), std::string(expected) + ":" + std::to_string(c.port));
  }
}

TEST(AddressTest, AppendsAfterWhatIsThere) {
  std::string out = "from=";
  AppendAddress(out, Address("172.16.0.2", 8080));
  // A netmask needs no sockaddr: four bytes in network order are enough.
  const uint8_t mask[4] = {255, 255, 240, 0};
  out += ' ';
  AppendDottedQuad(out, mask);
  EXPECT_EQ(out, "from=172.16.0.2:8080 255.255.240.0");
}

}  // namespace
}  // namespace os
