// Helpers shared by the fuzz targets: a check that stops the run with a
// message libFuzzer reports as a crash, and an independent UTF-8 reading
// (the one the codecs must agree with: every byte that does not start a
// well-formed sequence counts as one invalid byte).
//
// Pure functions that own nothing; test code only; any thread.
#ifndef ZARNU_FUZZ_SUPPORT_H_
#define ZARNU_FUZZ_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace fuzz {

// Prints what and aborts when ok is false.
void Check(bool ok, const char* what);

std::string_view AsText(const uint8_t* data, size_t size);

// Length of the well-formed sequence at text[i], or 0 when text[i] does not
// start one (overlong forms, surrogates and values past U+10FFFF included).
size_t ValidSequenceLength(std::string_view text, size_t i);

bool IsValidUtf8(std::string_view text);

// text with each invalid byte replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t code);

}  // namespace fuzz

#endif  // ZARNU_FUZZ_SUPPORT_H_
