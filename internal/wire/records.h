// The records that travel on the wire, and their codecs: the service and
// zarnu-ctl read and write them here alone, with the keys of protocol.h.
//
// The fields equal their JSON keys. Decoding follows json.h (keys also
// matched case-folded, unknown keys skipped, null leaves the zero values);
// its errors name the record, e.g. "json: cannot unmarshal string into field
// powerCommandRequest.Command of type int64". Encoding writes the members in
// the order of the fields, without white space.
//
// Plain values and pure functions; safe from any thread.
#ifndef ZARNU_WIRE_RECORDS_H_
#define ZARNU_WIRE_RECORDS_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/wire/protocol.h"

namespace wire {

// The device query, {"Request":0}.
struct networkRequest {
  int64_t Request = requestTypeDeviceMetaData;
};

// The power command datagram, {"MacAddress":...,"Command":N}.
struct powerCommandRequest {
  std::string MacAddress;
  PowerCommand Command = Shutdown;
};

// The answer to a device query: the machine's primary interface.
struct InterfaceMetaData {
  std::string DeviceName;  // host name (kernel node name); empty if unreadable
  std::string MacAddress;  // upper-case MAC text; empty without a hardware address
  std::string IpAddress;   // dotted decimal
  std::string SubnetMask;  // dotted decimal
};

// Fill `record` from `input`; an error leaves the fields that could be read.
base::Error DecodeNetworkRequest(std::string_view input, networkRequest& record);
base::Error DecodePowerCommandRequest(std::string_view input, powerCommandRequest& record);
// The controller's reading, stricter than the service's: each of the four
// must be sent as text, else "no text field \"DeviceName\"".
base::Error DecodeInterfaceMetaData(std::string_view input, InterfaceMetaData& record);

std::string EncodeNetworkRequest(const networkRequest& record);
std::string EncodePowerCommandRequest(const powerCommandRequest& record);
std::string EncodeInterfaceMetaData(const InterfaceMetaData& record);

}  // namespace wire

#endif  // ZARNU_WIRE_RECORDS_H_
