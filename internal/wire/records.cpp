#include "internal/wire/records.h"

#include <utility>

#include "internal/json/json.h"

namespace wire {

base::Error DecodeNetworkRequest(std::string_view input, networkRequest& record) {
  return json::Decode(input, "networkRequest", {json::IntField(kRequestKey, &record.Request)});
}

base::Error DecodePowerCommandRequest(std::string_view input, powerCommandRequest& record) {
  return json::Decode(input, "powerCommandRequest",
                      {json::TextField(kMacAddressKey, &record.MacAddress),
                       json::IntField(kCommandKey, &record.Command)});
}

base::Error DecodeInterfaceMetaData(std::string_view input, InterfaceMetaData& record) {
  bool device_name = false;
  bool mac_address = false;
  bool ip_address = false;
  bool subnet_mask = false;
  base::Error error = json::Decode(input, "InterfaceMetaData",
                                   {json::TextField(kDeviceNameKey, &record.DeviceName, &device_name),
                                    json::TextField(kMacAddressKey, &record.MacAddress, &mac_address),
                                    json::TextField(kIpAddressKey, &record.IpAddress, &ip_address),
                                    json::TextField(kSubnetMaskKey, &record.SubnetMask, &subnet_mask)});
  if (!error.ok()) return error;
  const std::pair<bool, std::string_view> sent[] = {
      {device_name, kDeviceNameKey}, {mac_address, kMacAddressKey}, {ip_address, kIpAddressKey},
      {subnet_mask, kSubnetMaskKey}};
  for (const auto& [seen, key] : sent) {
    if (!seen) return base::Error::New("no text field \"" + std::string(key) + "\"");
  }
  return base::Error();
}

std::string EncodeNetworkRequest(const networkRequest& record) {
  std::string out;
  json::Encode(out, {json::IntMember(kRequestKey, record.Request)});
  return out;
}

std::string EncodePowerCommandRequest(const powerCommandRequest& record) {
  std::string out;
  json::Encode(out, {json::TextMember(kMacAddressKey, record.MacAddress),
                     json::IntMember(kCommandKey, record.Command)});
  return out;
}

std::string EncodeInterfaceMetaData(const InterfaceMetaData& record) {
  std::string out;
  json::Encode(out, {json::TextMember(kDeviceNameKey, record.DeviceName),
                     json::TextMember(kMacAddressKey, record.MacAddress),
                     json::TextMember(kIpAddressKey, record.IpAddress),
                     json::TextMember(kSubnetMaskKey, record.SubnetMask)});
  return out;
}

}  // namespace wire
