// What zarnu-ctl says to a companion and how it shows the answer.
//
// The records are those of the service's protocol: the device query
// {"Request":0}, the power datagram {"MacAddress":...,"Command":N} and the
// identity answer with the keys "DeviceName", "MacAddress", "IpAddress" and
// "SubnetMask". Encoding and decoding go through the project's JSON codec.
// Beside them, the Wake-on-LAN magic packet, which is no JSON.
//
// Pure functions; safe from any thread.
#ifndef ZARNU_CTL_WIRE_H_
#define ZARNU_CTL_WIRE_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace ctl {

struct Identity {
  std::string device_name;
  std::string mac_address;
  std::string ip_address;
  std::string subnet_mask;
};

std::string EncodeQuery();
std::string EncodePowerCommand(std::string_view mac, int64_t command);
// Six bytes 0xFF, then the MAC's six bytes sixteen times: 102 bytes. `mac`
// must pass IsValidMac (args.h).
std::string EncodeMagicPacket(std::string_view mac);

// Fails on anything the service would not send: malformed JSON, wrong types.
base::Result<Identity> DecodeIdentity(std::string_view answer);

// Four labelled lines. The values come from another machine, so control
// characters are shown as \xNN escapes rather than reaching the terminal.
std::string FormatIdentity(const Identity& identity);

// A scan's table: the header, and one row per companion, found at `address`
// (dotted decimal). Values are escaped as above.
std::string FormatScanHeader();
std::string FormatScanRow(std::string_view address, const Identity& identity);

}  // namespace ctl

#endif  // ZARNU_CTL_WIRE_H_
