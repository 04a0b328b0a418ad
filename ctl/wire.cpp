/*
 * Turns a MAC into the packet that wakes its machine, and a companion's answer into text for
 * people or programs. DecodeIdentity yields the identity that the Format functions take. For the
 * terminal, each value of the identity goes through Printable before it is padded or printed; the
 * JSON line takes the values as decoded and leaves escaping to the encoder.
 */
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
  // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so the two bytes c3 a9 add
  // one to the width.
  size_t width = 0;
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return width;
}

// Expects a hex digit and checks nothing. Setting bit 0x20 turns 'A' into 'a', which gives 10.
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
  // At least one blank always follows, so a value that fills its column does not run into the
  // next: with width 17, 10 characters get 7 blanks and 17 get 1.
  out.append(used < width ? width - used : 1, ' ');
}

}  // namespace

// The MAC must already be checked: two digits, then one separator of any kind, which the step of 3
// skips. "02:5A:00:00:00:0A" gives 6 bytes, so the packet is 6 + 16 x 6 = 102 bytes.
std::string EncodeMagicPacket(std::string_view mac) {
  std::string mac_bytes;
  for (size_t i = 0; i + 1 < mac.size(); i += 3) {
    mac_bytes.push_back(static_cast<char>(HexValue(mac[i]) << 4 | HexValue(mac[i + 1])));
  }
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet.append(mac_bytes);
  return packet;
}

base::Result<wire::InterfaceMetaData> DecodeIdentity(std::string_view answer) {
  wire::InterfaceMetaData identity;
  base::Error error = wire::DecodeInterfaceMetaData(answer, identity);
  if (!error.ok()) return base::Error::Wrap("not a companion", error);
  return identity;
}

std::string Printable(std::string_view value) {
  if (value.empty()) return "(none)";
  std::string out;
  while (!value.empty()) {
    base::utf8::Rune rune = base::utf8::Decode(value);
    auto byte = static_cast<unsigned char>(value[0]);
    // Control bytes would act on the terminal, so a newline comes out as \x0a; a byte that does
    // not decode is shown the same way.
    if (!rune.valid || byte < 0x20 || byte == 0x7f) {
      AppendHexEscape(out, 'x', byte, 2);
    } else if (byte == '\\') {
      // Doubled, so that a backslash the peer sent cannot pass for the start of an escape made
      // here.
      out.append("\\\\");
    } else if (rune.value == base::utf8::kReplacement || !text::IsPrintable(rune.value)) {
      // The letter fixes the number of digits, 4 after u and 8 after U, so text that follows an
      // escape is not read as part of it.
      bool wide = rune.value > 0xffff;
      AppendHexEscape(out, wide ? 'U' : 'u', rune.value, wide ? 8 : 4);
    } else {
      out.append(value.substr(0, rune.size));
    }
    value.remove_prefix(rune.size);
  }
  return out;
}

std::string FormatIdentity(const wire::InterfaceMetaData& identity) {
  std::string out;
  out.append("Host name:   ").append(Printable(identity.DeviceName)).append("\n");
  out.append("MAC address: ").append(Printable(identity.MacAddress)).append("\n");
  out.append("IP address:  ").append(Printable(identity.IpAddress)).append("\n");
  out.append("Subnet mask: ").append(Printable(identity.SubnetMask)).append("\n");
  return out;
}

std::string FormatScanHeader() {
  std::string out;
  AppendColumn(out, "IP address", kAddressWidth);
  AppendColumn(out, "MAC address", kMacWidth);
  AppendColumn(out, "Host name", kNameWidth);
  return out.append("Subnet mask\n");
}

std::string FormatScanRow(std::string_view address, const wire::InterfaceMetaData& identity) {
  std::string out;
  AppendColumn(out, address, kAddressWidth);
  AppendColumn(out, Printable(identity.MacAddress), kMacWidth);
  AppendColumn(out, Printable(identity.DeviceName), kNameWidth);
  return out.append(Printable(identity.SubnetMask)).append("\n");
}

// Address is the one the caller gives, while IpAddress is what the peer says of itself; the two
// may differ, so both are kept.
std::string FormatJsonLine(std::string_view address, const wire::InterfaceMetaData& identity) {
  std::string out;
  json::Encode(out, {json::TextMember("Address", address),
                     json::TextMember(wire::kDeviceNameKey, identity.DeviceName),
                     json::TextMember(wire::kMacAddressKey, identity.MacAddress),
                     json::TextMember(wire::kIpAddressKey, identity.IpAddress),
                     json::TextMember(wire::kSubnetMaskKey, identity.SubnetMask)});
  out.push_back('\n');
  return out;
}

}  // namespace ctl
