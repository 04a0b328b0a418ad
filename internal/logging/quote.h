// The quoting rule of log lines, so that a line splits on blanks outside
// double quotes and never spans two lines.
//
// A text is written bare unless it is empty or holds a blank, '=', '"', a
// byte 0x00-0x1F, or a non-ASCII character that is a Unicode space, is not
// printable (text::IsPrintable: categories L, M, N, P, S of Unicode 15.0), is
// U+FFFD, or is a byte of invalid UTF-8. A backslash or DEL alone keeps a
// text bare.
//
// The quoted form is a double-quoted literal: \" \\ \a \b \f \n \r \t \v;
// \xHH for other control bytes, DEL and each byte of invalid UTF-8; \uHHHH or
// \UHHHHHHHH for other non-printable characters; all hex digits lower case.
// Printable characters, U+FFFD included, stay as they are.
//
// Pure functions: no state, safe from any thread.
#ifndef ZARNU_LOGGING_QUOTE_H_
#define ZARNU_LOGGING_QUOTE_H_

#include <string>
#include <string_view>

namespace logging {

bool NeedsQuoting(std::string_view text);

// Appends text in its quoted form, whether it needs quoting or not.
void AppendQuoted(std::string& out, std::string_view text);

// Appends text bare or quoted, as NeedsQuoting decides.
void AppendMaybeQuoted(std::string& out, std::string_view text);

}  // namespace logging

#endif  // ZARNU_LOGGING_QUOTE_H_
