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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;  // a-f in either case
}

// A scan row's columns: "255.255.255.255" and two blanks, a MAC and two.
constexpr size_t kAddressWidth = 17;
constexpr size_t kMacWidth = 19;
constexpr size_t kNameWidth = 18;

// The row's columns start where the header's do; a longer value pushes the
// rest of its row along rather than being cut.
void AppendColumn(std::string& out, std::string_view value, size_t width) {
  out.append(value);
  out.append(value.size() < width ? width - value.size() : 1, ' ');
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

std::string EncodeMagicPacket(std::string_view mac) {
  std::string mac_bytes;
  for (size_t i = 0; i + 1 < mac.size(); i += 3) {
    mac_bytes.push_back(static_cast<char>(HexValue(mac[i]) << 4 | HexValue(mac[i + 1])));
  }
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet.append(mac_bytes);
  return packet;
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

std::string FormatScanHeader() {
  std::string out;
  AppendColumn(out, "IP address", kAddressWidth);
  AppendColumn(out, "MAC address", kMacWidth);
  AppendColumn(out, "Host name", kNameWidth);
  return out.append("Subnet mask\n");
}

std::string FormatScanRow(std::string_view address, const Identity& identity) {
  std::string out;
  AppendColumn(out, address, kAddressWidth);
  AppendColumn(out, Printable(identity.mac_address), kMacWidth);
  AppendColumn(out, Printable(identity.device_name), kNameWidth);
  return out.append(Printable(identity.subnet_mask)).append("\n");
}

}  // namespace ctl
