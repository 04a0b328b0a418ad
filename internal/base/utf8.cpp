/*
 * Converts between UTF-8 bytes and code points in a single pass, without tables. Decode picks
 * length and second-byte bounds from the lead byte, then gathers six bits per continuation byte;
 * Append does the reverse. Both fall back to U+FFFD instead of reporting failure, so a caller can
 * advance by the returned size and always make progress.
 */
#include "internal/base/utf8.h"

namespace base::utf8 {

Rune Decode(std::string_view text) {
  const Rune invalid{kReplacement, 1, false};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  size_t size;
  char32_t value;
  // Bounds of the second byte; they exclude overlong forms, surrogates and
  // values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() < size) return invalid;
  // For F0 9F 98 80 the value goes 0, 0x1F, 0x7D8, 0x1F600.
  for (size_t i = 1; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < low || c > high) return invalid;
    // The narrowed bounds apply to the second byte only; later ones take the full continuation
    // range.
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (c & 0x3F);
  }
  return {value, size, true};
}

void Append(std::string& out, char32_t r) {
  // This must come before the length is chosen, so that the replacement is itself written as three
  // bytes.
  if (r >= 0xD800 && (r <= 0xDFFF || r > 0x10FFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace base::utf8
