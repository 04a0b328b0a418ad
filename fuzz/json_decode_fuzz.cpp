// The wire records' decoders on arbitrary bytes, into both requests. Beyond surviving:
// a failure always has a text, decoded texts are always valid UTF-8, and a
// record that decoded encodes to a message that decodes to the same record.
#include <stdint.h>

#include <string>

#include "fuzz/support.h"
#include "internal/wire/records.h"

namespace {

void CheckNetworkRequest(std::string_view input) {
  wire::networkRequest request;
  base::Error error = wire::DecodeNetworkRequest(input, request);
  if (!error.ok()) {
    fuzz::Check(!error.text().empty(), "networkRequest: error without text");
    return;
  }
  wire::networkRequest again{-1};
  fuzz::Check(wire::DecodeNetworkRequest(wire::EncodeNetworkRequest(request), again).ok(),
              "networkRequest: encoded record does not decode");
  fuzz::Check(again.Request == request.Request, "networkRequest: round trip changed Request");
}

void CheckPowerCommandRequest(std::string_view input) {
  wire::powerCommandRequest request;
  base::Error error = wire::DecodePowerCommandRequest(input, request);
  fuzz::Check(fuzz::IsValidUtf8(request.MacAddress), "powerCommandRequest: MacAddress is not valid UTF-8");
  if (!error.ok()) {
    fuzz::Check(!error.text().empty(), "powerCommandRequest: error without text");
    return;
  }
  wire::powerCommandRequest again;
  fuzz::Check(wire::DecodePowerCommandRequest(wire::EncodePowerCommandRequest(request), again).ok(),
              "powerCommandRequest: encoded record does not decode");
  fuzz::Check(again.MacAddress == request.MacAddress && again.Command == request.Command,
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
