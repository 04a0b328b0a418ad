// Strict JSON codec for the service's flat records.
//
// Decode validates the whole input as exactly one JSON value (white space is
// only space, tab, CR and LF) before filling any field, then fills the
// described fields of a top-level object; null leaves every field as it is.
// Keys match exactly or, failing that, under Unicode simple case folding.
// Unknown keys are skipped; a later duplicate wins unless it is null. A value
// of the wrong JSON type for its field makes the input invalid, though the
// other fields are still filled, and the first such error is returned. Error
// texts follow the conventions of a standard JSON scanner ("unexpected end of
// JSON input", "invalid character 'x' looking for beginning of value", ...);
// type errors read "json: cannot unmarshal array into value of type
// networkRequest" or "json: cannot unmarshal number 1.5 into field
// networkRequest.Request of type int64". Nesting deeper than 10000 levels is
// rejected with "exceeded max depth". Memory use is bounded by the size of the
// input and the targets, whatever the input's depth.
//
// Encode appends an object with the members in the order given, no white
// space, no newline; strings escape control characters, <, >, &, U+2028,
// U+2029 and invalid UTF-8 bytes.
//
// Stateless; safe from any thread. Targets and views belong to the caller.
#ifndef ZARNU_JSON_JSON_H_
#define ZARNU_JSON_JSON_H_

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace json {

// One field of a record to decode into: exactly one of int_target and
// text_target is set. The key is ASCII; it also names the field in errors.
// When given, *seen becomes true once a member fills the target, so that a
// caller can tell a field that was sent from one left at its zero value.
struct Field {
  std::string_view key;
  int64_t* int_target = nullptr;
  std::string* text_target = nullptr;
  bool* seen = nullptr;
};

// The rows by kind, so that a codec reads which field is which.
inline Field IntField(std::string_view key, int64_t* target, bool* seen = nullptr) {
  return {key, target, nullptr, seen};
}
inline Field TextField(std::string_view key, std::string* target, bool* seen = nullptr) {
  return {key, nullptr, target, seen};
}

// `record` names the record type in type errors (e.g. "networkRequest").
base::Error Decode(std::string_view input, std::string_view record,
                   std::initializer_list<Field> fields);

// One member to encode: a text value, or an integer when is_int is set.
struct Member {
  std::string_view key;
  std::string_view text = {};
  int64_t number = 0;
  bool is_int = false;
};

inline Member IntMember(std::string_view key, int64_t number) { return {key, {}, number, true}; }
inline Member TextMember(std::string_view key, std::string_view text) { return {key, text, 0, false}; }

void Encode(std::string& out, std::initializer_list<Member> members);

// Appends text as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view text);

}  // namespace json

#endif  // ZARNU_JSON_JSON_H_
