#include "ctl/wire.h"

#include <stdint.h>

#include <iterator>

#include "internal/base/utf8.h"
#include "internal/json/json.h"
#include "internal/text/printable.h"

namespace ctl {

namespace {

using text::AppendHexEscape;

// Columns count characters, not bytes: Printable's output is valid UTF-8.
size_t Width(std::string_view text) {
  size_t width = 0;
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return width;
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
  size_t used = Width(value);
  out.append(used < width ? width - used : 1, ' ');
}

constexpr std::string_view kIdentityKeys[] = {wire::kDeviceNameKey, wire::kMacAddressKey,
                                             wire::kIpAddressKey, wire::kSubnetMaskKey};

}  // namespace

std::string EncodeQuery() {
  std::string out;
  json::Encode(out, {{wire::kRequestKey, "", wire::requestTypeDeviceMetaData, true}});
  return out;
}

std::string EncodePowerCommand(std::string_view mac, wire::PowerCommand command) {
  std::string out;
  json::Encode(out, {{wire::kMacAddressKey, mac, 0, false}, {wire::kCommandKey, "", command, true}});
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
  bool seen[std::size(kIdentityKeys)] = {};
  base::Error error = json::Decode(answer, "InterfaceMetaData",
                                   {{kIdentityKeys[0], nullptr, &identity.device_name, &seen[0]},
                                    {kIdentityKeys[1], nullptr, &identity.mac_address, &seen[1]},
                                    {kIdentityKeys[2], nullptr, &identity.ip_address, &seen[2]},
                                    {kIdentityKeys[3], nullptr, &identity.subnet_mask, &seen[3]}});
  if (!error.ok()) return base::Error::Wrap("not a companion", error);
  for (size_t i = 0; i < std::size(kIdentityKeys); ++i) {
    if (!seen[i]) {
      return base::Error::New("not a companion: no text field \"" + std::string(kIdentityKeys[i]) + "\"");
    }
  }
  return identity;
}

std::string Printable(std::string_view value) {
  if (value.empty()) return "(none)";
  std::string out;
  while (!value.empty()) {
    base::utf8::Rune rune = base::utf8::Decode(value);
    auto byte = static_cast<unsigned char>(value[0]);
    if (!rune.valid || byte < 0x20 || byte == 0x7f) {
      AppendHexEscape(out, 'x', byte, 2);
    } else if (byte == '\\') {
      out.append("\\\\");
    } else if (rune.value == base::utf8::kReplacement || !text::IsPrintable(rune.value)) {
      bool wide = rune.value > 0xffff;
      AppendHexEscape(out, wide ? 'U' : 'u', rune.value, wide ? 8 : 4);
    } else {
      out.append(value.substr(0, rune.size));
    }
    value.remove_prefix(rune.size);
  }
  return out;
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

std::string FormatJsonLine(std::string_view address, const Identity& identity) {
  std::string out;
  json::Encode(out, {{"Address", address},
                     {kIdentityKeys[0], identity.device_name},
                     {kIdentityKeys[1], identity.mac_address},
                     {kIdentityKeys[2], identity.ip_address},
                     {kIdentityKeys[3], identity.subnet_mask}});
  out.push_back('\n');
  return out;
}

}  // namespace ctl
