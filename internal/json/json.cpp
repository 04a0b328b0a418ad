// Placeholder until the codec lands.
#include "internal/json/json.h"

namespace json {
base::Error Decode(std::string_view, std::string_view, std::initializer_list<Field>) {
  return base::Error::New("not implemented");
}
void Encode(std::string&, std::initializer_list<Member>) {}
void AppendString(std::string&, std::string_view) {}
}  // namespace json
