// What session discovery reads from loginctl, on arbitrary bytes: the
// property lines (parseProperties) and the session list, whose parsing is the
// trimming, line and field splitting of text/fields.h that activeGraphicalSession
// applies before it takes a line's first field.
#include <stdint.h>

#include <algorithm>
#include <string>

#include "fuzz/support.h"
#include "internal/commands/lock/session.h"
#include "internal/text/fields.h"

namespace {

bool IsTrimmed(std::string_view text) { return text::TrimSpace(text) == text; }

std::string_view Trim(std::string_view text) {
  const char* kSpace = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The same properties read the plain way: trimming the whole output first
// only removes lines without "=", so each raw line can be taken on its own.
std::map<std::string, std::string> ReferenceProperties(std::string_view input) {
  std::map<std::string, std::string> props;
  while (!input.empty()) {
    size_t end = std::min(input.find('\n'), input.size());
    std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    size_t cut = line.find('=');
    if (cut != std::string_view::npos) {
      props[std::string(Trim(line.substr(0, cut)))] = std::string(Trim(line.substr(cut + 1)));
    }
  }
  return props;
}

void CheckProperties(std::string_view input) {
  std::map<std::string, std::string> props = commands::parseProperties(input);
  fuzz::Check(props == ReferenceProperties(input), "properties differ from the plain reading");
}

void CheckSessionList(std::string_view input) {
  std::string_view trimmed = text::TrimSpace(input);
  fuzz::Check(IsTrimmed(trimmed), "trimming is not idempotent");
  std::vector<std::string_view> lines = text::SplitLines(trimmed);
  fuzz::Check(lines.size() == 1 + static_cast<size_t>(std::count(trimmed.begin(), trimmed.end(), '\n')),
              "line count differs from the newlines");
  for (std::string_view line : lines) {
    std::vector<std::string_view> fields = text::SplitFields(line);
    size_t starts = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if (!text::IsSpace(line[i]) && (i == 0 || text::IsSpace(line[i - 1]))) ++starts;
    }
    fuzz::Check(fields.size() == starts, "field count differs from the runs of non-space");
    std::string joined;
    for (std::string_view field : fields) {
      fuzz::Check(!field.empty(), "empty field");
      fuzz::Check(std::none_of(field.begin(), field.end(), text::IsSpace), "field holds white space");
      joined.append(field);
    }
    std::string bare;
    std::copy_if(line.begin(), line.end(), std::back_inserter(bare), [](char c) { return !text::IsSpace(c); });
    fuzz::Check(joined == bare, "fields lose or add characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  CheckProperties(input);
  CheckSessionList(input);
  return 0;
}
