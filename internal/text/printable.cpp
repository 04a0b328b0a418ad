#include "internal/text/printable.h"

#include <stddef.h>

#include <algorithm>
#include <iterator>

#include "internal/text/unicode_table.h"

namespace text {
namespace {

constexpr bool IsSortedAndDisjoint(const unicode::Range* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(IsSortedAndDisjoint(unicode::kPrintable, std::size(unicode::kPrintable)),
              "the binary search in IsPrintable needs sorted, disjoint ranges");

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const auto* end = std::end(unicode::kPrintable);
  const auto* after = std::upper_bound(std::begin(unicode::kPrintable), end, c,
                                       [](char32_t x, const unicode::Range& r) { return x < r.first; });
  return after != std::begin(unicode::kPrintable) && c <= (after - 1)->last;
}

void AppendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace text
