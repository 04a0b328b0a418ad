// Reading the replies that `busctl call` prints: the reply's signature, then
// its values in order, each container as a count followed by its items, and
// text in double quotes with C escapes (\', \", \\, \n and the like, \ooo
// octal for other bytes). Example: a{sas} 1 ":1.7" 1 "type=\'signal\'".
//
// Only the few shapes the lock check reads are understood; any other reply,
// or one that ends early, gives nullopt. Pure functions; safe from any thread.
#ifndef ZARNU_COMMANDS_LOCK_BUS_REPLY_H_
#define ZARNU_COMMANDS_LOCK_BUS_REPLY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

// One value of a reply: quoted text unescaped, or a bare word as printed.
struct BusWord {
  std::string text;
  bool quoted = false;
};

// The words of a reply; nullopt for an unterminated quote or a bad escape.
std::optional<std::vector<BusWord>> SplitBusReply(std::string_view reply);

// "b true" / "b false".
std::optional<bool> BusBool(std::string_view reply);

// "u 1000" -> "1000"; any uint32, "u 4294967295" included.
std::optional<std::string> BusUint(std::string_view reply);

// "s \"text\"" -> text.
std::optional<std::string> BusString(std::string_view reply);

// Whether introspection data (Introspectable.Introspect's XML) shows
// `iface` without a Lock method, or other interfaces and not that one. Data
// that is no such XML (a stand-in that answers anything) tells nothing:
// false.
bool SaysNoLock(const std::string& xml, const std::string& iface);

// "as 2 \"a\" \"b\"" -> {a, b}.
std::optional<std::vector<std::string>> BusStrings(std::string_view reply);

// The reply of org.freedesktop.DBus.Debug.Stats.GetAllMatchRules: each
// connection's unique name with its match rules.
struct BusConnectionRules {
  std::string name;
  std::vector<std::string> rules;
};
std::optional<std::vector<BusConnectionRules>> BusMatchRules(std::string_view reply);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_BUS_REPLY_H_
