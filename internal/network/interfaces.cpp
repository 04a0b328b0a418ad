// Placeholder until interface inspection lands.
#include "internal/network/interfaces.h"

namespace network {
base::Result<InterfaceMetaData> GetDefaultAdapter() {
  return base::Error::New("no suitable network interface found");
}
std::vector<std::string> GetAllMacAddresses() { return {}; }
std::string NormalizeMac(std::string_view mac) { return std::string(mac); }
}  // namespace network
