/*
 * Stops a run on the first failed check and gives the fuzz targets a UTF-8 reading of their own to
 * compare with the codecs. Validation and replacement both walk a text from the front, asking
 * ValidSequenceLength at each position and stepping by its answer, so they agree on where
 * sequences begin.
 */
#include "fuzz/support.h"

#include <stdio.h>
#include <stdlib.h>

namespace fuzz {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The well-formed byte sequences of the Unicode standard, written out as
// ranges rather than decoded, so that they stay independent of the codecs.
size_t ValidSequenceLength(std::string_view text, size_t i) {
  // Plain char may be signed, and a byte such as 0xC3 would then compare as negative against the
  // ranges below.
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // gives 0.
  auto in = [&](size_t k, unsigned low, unsigned high) {
    return i + k < text.size() && at(k) >= low && at(k) <= high;
  };
  unsigned b0 = at(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 80..9F would encode values below 0x800, and ED A0..BF the surrogates, so the second
    // byte's range narrows for these two leads.
    unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned high = b0 == 0xED ? 0x9F : 0xBF;
    return in(1, low, high) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(1, low, high) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = ValidSequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = ValidSequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped: E2 82 41 becomes two U+FFFD followed by "A".
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace fuzz
