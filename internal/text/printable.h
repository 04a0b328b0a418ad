// What may be shown as it is, and how what may not is written instead: the
// one rule of the log's quoting and of zarnu-ctl's output.
//
// Printable means Unicode categories L, M, N, P and S (Unicode 15.0, the
// table in unicode_table.h) and, in ASCII, 0x20 to 0x7E. No space but the
// ASCII one is printable, nor is any control, format character, separator,
// surrogate, private-use or unassigned code point.
//
// Pure functions: no state, safe from any thread.
#ifndef ZARNU_TEXT_PRINTABLE_H_
#define ZARNU_TEXT_PRINTABLE_H_

#include <stdint.h>

#include <string>

namespace text {

bool IsPrintable(char32_t c);

// Appends a backslash, `kind` and the low `digits` hex digits of value, in
// lower case: AppendHexEscape(out, 'x', 0x1b, 2) appends \x1b, and 'u' with
// 4 digits or 'U' with 8 write \uHHHH and \UHHHHHHHH.
void AppendHexEscape(std::string& out, char kind, uint32_t value, int digits);

}  // namespace text

#endif  // ZARNU_TEXT_PRINTABLE_H_
