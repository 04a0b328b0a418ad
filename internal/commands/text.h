// Small text helpers shared by the runner, session discovery and the lock
// check.
//
// White space here is the ASCII set " \t\n\v\f\r"; the programs whose output
// is read (loginctl, the lock tools) write nothing else around their fields.
// Pure functions; safe from any thread.
#ifndef ZARNU_COMMANDS_TEXT_H_
#define ZARNU_COMMANDS_TEXT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

bool isSpace(char c);

// text without leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// The pieces of text between "\n"s; "" gives one empty piece.
std::vector<std::string_view> splitLines(std::string_view text);

// The non-empty runs of non-space characters, in order.
std::vector<std::string_view> splitFields(std::string_view text);

// The value of key in pairs; an absent key reads as empty.
std::string valueOf(const std::map<std::string, std::string>& pairs, const std::string& key);

}  // namespace commands

#endif  // ZARNU_COMMANDS_TEXT_H_
