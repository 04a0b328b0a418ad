// Lines and fields of what child programs print: the runner, the session
// lookup and the lock check all read them so.
//
// White space here is the ASCII set " \t\n\v\f\r"; the programs whose output
// is read (loginctl, busctl, the lock tools) write nothing else around their
// fields. Views returned point into the caller's text. Pure functions; safe
// from any thread.
#ifndef ZARNU_TEXT_FIELDS_H_
#define ZARNU_TEXT_FIELDS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace text {

bool IsSpace(char c);

// text without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The pieces of text between "\n"s; "" gives one empty piece.
std::vector<std::string_view> SplitLines(std::string_view text);

// The non-empty runs of non-space characters, in order.
std::vector<std::string_view> SplitFields(std::string_view text);

// The value of key in pairs; an absent key reads as empty.
std::string ValueOf(const std::map<std::string, std::string>& pairs, const std::string& key);

}  // namespace text

#endif  // ZARNU_TEXT_FIELDS_H_
