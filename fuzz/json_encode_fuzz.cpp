// The encoder on arbitrary bytes. The first 8 bytes (zero-padded) are the
// integer member, the rest the text member. The output must be plain,
// valid UTF-8 JSON without raw control characters or HTML-special bytes, and
// decode to the same record, with each invalid UTF-8 byte read back as U+FFFD.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzz/support.h"
#include "internal/json/json.h"

namespace {

void CheckPlainOutput(std::string_view encoded) {
  fuzz::Check(fuzz::IsValidUtf8(encoded), "output is not valid UTF-8");
  for (char c : encoded) {
    auto b = static_cast<unsigned char>(c);
    fuzz::Check(b >= 0x20, "raw control byte in output");
    fuzz::Check(c != '<' && c != '>' && c != '&', "raw HTML-special byte in output");
  }
  fuzz::Check(encoded.find("\xE2\x80\xA8") == std::string_view::npos &&
                  encoded.find("\xE2\x80\xA9") == std::string_view::npos,
              "raw line or paragraph separator in output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t number = 0;
  size_t head = std::min(size, sizeof number);
  memcpy(&number, data, head);
  std::string_view text = fuzz::AsText(data + head, size - head);

  std::string encoded;
  json::Encode(encoded, {{.key = "MacAddress", .text = text},
                         {.key = "Command", .number = number, .is_int = true}});
  CheckPlainOutput(encoded);

  std::string mac;
  int64_t command = 0;
  base::Error error = json::Decode(encoded, "powerCommandRequest",
                                   {{.key = "MacAddress", .text_target = &mac},
                                    {.key = "Command", .int_target = &command}});
  fuzz::Check(error.ok(), "encoded record does not decode");
  fuzz::Check(command == number, "round trip changed the number");
  fuzz::Check(mac == fuzz::ReplaceInvalidUtf8(text), "round trip changed the text");
  return 0;
}
