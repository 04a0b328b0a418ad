#include "ctl/wire.h"

#include "internal/json/json.h"

namespace ctl {

namespace {

// Printable as it stands, or as \xNN; empty values read "(none)" so that a
// missing MAC address does not look like a truncated line.
std::string Printable(std::string_view value) {
  if (value.empty()) return "(none)";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EncodeQuery() {
  std::string out;
  json::Encode(out, {{"Request", "", 0, true}});
  return out;
}

std::string EncodePowerCommand(std::string_view mac, int64_t command) {
  std::string out;
  json::Encode(out, {{"MacAddress", mac, 0, false}, {"Command", "", command, true}});
  return out;
}

base::Result<Identity> DecodeIdentity(std::string_view answer) {
  Identity identity;
  base::Error error = json::Decode(answer, "InterfaceMetaData",
                                   {{"DeviceName", nullptr, &identity.device_name},
                                    {"MacAddress", nullptr, &identity.mac_address},
                                    {"IpAddress", nullptr, &identity.ip_address},
                                    {"SubnetMask", nullptr, &identity.subnet_mask}});
  if (!error.ok()) return base::Error::Wrap("invalid answer", error);
  return identity;
}

std::string FormatIdentity(const Identity& identity) {
  std::string out;
  out.append("Host name:   ").append(Printable(identity.device_name)).append("\n");
  out.append("MAC address: ").append(Printable(identity.mac_address)).append("\n");
  out.append("IP address:  ").append(Printable(identity.ip_address)).append("\n");
  out.append("Subnet mask: ").append(Printable(identity.subnet_mask)).append("\n");
  return out;
}

}  // namespace ctl
