// The decoder on arbitrary bytes, into both wire records. Beyond surviving:
// a failure always has a text, decoded texts are always valid UTF-8, and a
// record that decoded encodes to a message that decodes to the same record.
#include <stdint.h>

#include <string>

#include "fuzz/support.h"
#include "internal/json/json.h"

namespace {

// An object without the key also decodes and leaves the starting zero, which then goes through the
// round trip like a value that was read.
void CheckNetworkRequest(std::string_view input) {
  int64_t request = 0;
  base::Error error = json::Decode(input, "networkRequest", {{"Request", &request}});
  if (!error.ok()) {
    fuzz::Check(!error.text().empty(), "networkRequest: error without text");
    return;
  }
  std::string encoded;
  json::Encode(encoded, {{.key = "Request", .number = request, .is_int = true}});
  // Decoded into a fresh variable, so the comparison below cannot pass on the old value unless
  // that is zero.
  int64_t again = 0;
  fuzz::Check(json::Decode(encoded, "networkRequest", {{"Request", &again}}).ok(),
              "networkRequest: encoded record does not decode");
  fuzz::Check(again == request, "networkRequest: round trip changed Request");
}

void CheckPowerCommandRequest(std::string_view input) {
  std::string mac;
  int64_t command = 0;
  base::Error error = json::Decode(input, "powerCommandRequest",
                                   {{.key = "MacAddress", .text_target = &mac},
                                    {.key = "Command", .int_target = &command}});
  // Stands before the error return, so it also covers what mac holds after a failed decode.
  fuzz::Check(fuzz::IsValidUtf8(mac), "powerCommandRequest: MacAddress is not valid UTF-8");
  if (!error.ok()) {
    fuzz::Check(!error.text().empty(), "powerCommandRequest: error without text");
    return;
  }
  std::string encoded;
  json::Encode(encoded, {{.key = "MacAddress", .text = mac},
                         {.key = "Command", .number = command, .is_int = true}});
  std::string mac_again;
  int64_t command_again = 0;
  fuzz::Check(json::Decode(encoded, "powerCommandRequest",
                           {{.key = "MacAddress", .text_target = &mac_again},
                            {.key = "Command", .int_target = &command_again}})
                  .ok(),
              "powerCommandRequest: encoded record does not decode");
  // The MAC can be compared byte for byte because it was found to be valid UTF-8 above; the
  // encoder replaces bytes that are not, so such text would not come back unchanged.
  fuzz::Check(mac_again == mac && command_again == command,
              "powerCommandRequest: round trip changed the record");
}

}  // namespace

// Both records get the same bytes, so one corpus entry exercises the integer-only record and the
// mixed one. Rejected input is a normal outcome and also returns 0; broken expectations are
// reported through fuzz::Check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  CheckNetworkRequest(input);
  CheckPowerCommandRequest(input);
  return 0;
}
