// The companion's wire protocol, the one thing the service and zarnu-ctl
// must agree on.
//
// The service's TCP and UDP endpoints both listen on kPort. TCP carries the device query: one JSON
// object {"Request":0} per connection, answered with the machine's
// InterfaceMetaData as {"DeviceName":...,"MacAddress":...,"IpAddress":...,
// "SubnetMask":...}. UDP carries the power command: one JSON object
// {"MacAddress":...,"Command":N} per datagram, never answered. The keys are
// spelled here once; the records and their codecs are in records.h, whose
// decoder also takes the keys case-folded (json.h). Other request types and
// command codes reach the service and are refused there.
//
// Constants only: nothing to own, safe from any thread.
#ifndef ZARNU_WIRE_PROTOCOL_H_
#define ZARNU_WIRE_PROTOCOL_H_

#include <stdint.h>

#include <string_view>

namespace wire {

inline constexpr uint16_t kPort = 20388;

// The keys of the records on the wire.
inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kMacAddressKey = "MacAddress";
inline constexpr std::string_view kCommandKey = "Command";
inline constexpr std::string_view kDeviceNameKey = "DeviceName";
inline constexpr std::string_view kIpAddressKey = "IpAddress";
inline constexpr std::string_view kSubnetMaskKey = "SubnetMask";

// The only request type a device query may carry.
inline constexpr int64_t requestTypeDeviceMetaData = 0;

// The codes of "Command"; a datagram without one means Shutdown.
using PowerCommand = int64_t;
inline constexpr PowerCommand Shutdown = 0;
inline constexpr PowerCommand Reboot = 1;
inline constexpr PowerCommand Sleep = 2;
inline constexpr PowerCommand Lock = 3;

}  // namespace wire

#endif  // ZARNU_WIRE_PROTOCOL_H_
