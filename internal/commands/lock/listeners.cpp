/*
 * Tells from the system bus's match rules whether a session's own user has a connection waiting
 * for logind's Lock. LockListened lists the rules through busctl, turns session ids into object
 * paths and has HearsLock test each rule against them. HearsLock parses the rule text into a map,
 * checks its fixed keys, and leaves the object constraints to PathMatches. The bus is asked for a
 * connection's uid only after one of its rules has matched, and that uid decides the answer.
 */
#include "internal/commands/lock/listeners.h"

#include <vector>

#include "internal/commands/lock/bus_reply.h"
#include "internal/commands/lock/busctl.h"
#include "internal/text/fields.h"

namespace commands {

namespace {

// Ends in a slash so that an escaped id can be appended directly; PathMatches drops the slash to
// compare whole path elements.
constexpr std::string_view kSessionPrefix = "/org/freedesktop/login1/session/";

// ASCII only, whatever the locale, so SessionObjectPath escapes bytes above 0x7f.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares whole elements: /a/b holds /a/b and /a/b/c but not /a/bc. The root needs its own case,
// as the byte after its slash starts a name.
bool Under(std::string_view path, std::string_view name_space) {
  if (name_space == "/") return true;
  return path == name_space ||
         (path.substr(0, name_space.size()) == name_space && path.size() > name_space.size() &&
          path[name_space.size()] == '/');
}

// Whether a rule's object constraints let through a signal on session_path;
// with no session known, on some session's object.
bool PathMatches(const std::map<std::string, std::string>& rule, std::string_view session_path) {
  // An absent key reads as empty: any object.
  std::string path = text::ValueOf(rule, "path");
  std::string name_space = text::ValueOf(rule, "path_namespace");
  if (session_path.empty()) {
    // "auto" and "self" name the caller's own session in calls; logind
    // never sends a signal on them.
    std::string_view prefix = kSessionPrefix.substr(0, kSessionPrefix.size() - 1);
    bool on_a_session = path.substr(0, kSessionPrefix.size()) == kSessionPrefix &&
                      path != std::string(kSessionPrefix) + "auto" &&
                      path != std::string(kSessionPrefix) + "self";
    // A namespace may lie above the sessions (/org/freedesktop/login1) or within them
    // (.../session/_32); either can cover some session, so both directions are tried.
    return (path.empty() || on_a_session) &&
           (name_space.empty() || Under(prefix, name_space) || Under(name_space, prefix));
  }
  return (path.empty() || path == session_path) &&
         (name_space.empty() || Under(session_path, name_space));
}

// A method of the system bus itself.
base::Result<std::string> CallBus(std::chrono::steady_clock::time_point deadline,
                                  const std::string& iface, const std::string& member,
                                  const std::vector<std::string>& args = {}) {
  return CallBusctl({Bus::kSystem, "org.freedesktop.DBus", "/org/freedesktop/DBus", iface, member,
                     args, deadline});
}

// The sessions whose Lock one of the connection's rules hears; paths[i] is
// sessions[i]'s object.
std::vector<const LoginSession*> Heard(const BusConnectionRules& connection,
                                       const std::vector<LoginSession>& sessions,
                                       const std::vector<std::string>& paths) {
  // The pointers refer to the caller's vector, which must outlive them unchanged.
  std::vector<const LoginSession*> out;
  for (size_t i = 0; i < sessions.size(); ++i) {
    for (const std::string& rule : connection.rules) {
      if (HearsLock(rule, paths[i])) {
        out.push_back(&sessions[i]);
        // One matching rule is enough, and stopping here lists a session once.
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string SessionObjectPath(std::string_view session_id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(kSessionPrefix);
  if (session_id.empty()) return path + "_";
  for (size_t i = 0; i < session_id.size(); ++i) {
    // Unsigned, because a negative char would give a negative index into kHex below.
    unsigned char c = static_cast<unsigned char>(session_id[i]);
    // "12" becomes "_312": the leading 1 is escaped as 31, the 2 stays. An underscore is escaped
    // too (_5f), so different ids can't share a path.
    if (IsLetter(static_cast<char>(c)) || (i > 0 && IsDigit(static_cast<char>(c)))) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      path += kHex[c >> 4];
      path += kHex[c & 0xf];
    }
  }
  return path;
}

std::optional<std::map<std::string, std::string>> ParseMatchRule(std::string_view rule) {
  std::map<std::string, std::string> pairs;
  size_t i = 0;
  while (i < rule.size()) {
    while (i < rule.size() && text::IsSpace(rule[i])) ++i;
    // Blanks after the last comma end the rule without making it malformed.
    if (i == rule.size()) break;
    size_t equals = rule.find('=', i);
    if (equals == std::string_view::npos || equals == i) return std::nullopt;
    std::string key(rule.substr(i, equals - i));
    std::string value;
    bool quoted = false;
    // A comma ends the value only outside quotes. 'x'\''y' gives x'y: the quote closes after x, \'
    // adds an apostrophe, and a new quoted part adds y. Within quotes a backslash is an ordinary
    // character.
    for (i = equals + 1; i < rule.size() && (quoted || rule[i] != ','); ++i) {
      if (rule[i] == '\'') {
        quoted = !quoted;
      } else if (!quoted && rule[i] == '\\' && i + 1 < rule.size() && rule[i + 1] == '\'') {
        value += '\'';
        ++i;
      } else {
        value += rule[i];
      }
    }
    // An unclosed quote or a repeated key rejects the whole rule; emplace reports the repeat.
    if (quoted || !pairs.emplace(std::move(key), std::move(value)).second) return std::nullopt;
    if (i < rule.size()) ++i;  // the comma
  }
  return pairs;
}

bool HearsLock(std::string_view rule_text, std::string_view session_path) {
  std::optional<std::map<std::string, std::string>> parsed = ParseMatchRule(rule_text);
  if (!parsed) return false;
  const std::map<std::string, std::string>& rule = *parsed;
  static const std::map<std::string, std::string> kSignal = {
      {"type", "signal"},
      {"sender", "org.freedesktop.login1"},
      {"interface", "org.freedesktop.login1.Session"},
      {"member", "Lock"}};
  // Keys absent from the rule constrain nothing, so member='Lock' alone passes this loop.
  for (const auto& [key, value] : rule) {
    auto wanted = kSignal.find(key);
    if (wanted != kSignal.end()) {
      // A unique sender name may well be logind's own.
      bool unique_sender = key == "sender" && !value.empty() && value[0] == ':';
      if (value != wanted->second && !unique_sender) return false;
    } else if (key != "path" && key != "path_namespace" && key != "eavesdrop") {
      // destination, argN and the like: logind's Lock is broadcast, bare.
      return false;
    }
  }
  // The loop has already checked member's value, so its presence suffices here; type='signal'
  // alone fails at this point.
  return rule.count("member") && PathMatches(rule, session_path);
}

base::Result<bool> LockListened(const std::vector<LoginSession>& sessions,
                                std::chrono::steady_clock::time_point deadline) {
  base::Result<std::string> reply =
      CallBus(deadline, "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules");
  if (!reply.ok()) return base::Error::Wrap("list match rules", reply.error());
  std::optional<std::vector<BusConnectionRules>> connections = BusMatchRules(reply.value());
  if (!connections) return base::Error::New("list match rules: unreadable reply");
  std::vector<std::string> paths;
  // Same order as sessions: Heard pairs the two by index.
  for (const LoginSession& session : sessions) paths.push_back(SessionObjectPath(session.sessionID));
  for (const BusConnectionRules& connection : *connections) {
    std::vector<const LoginSession*> theirs = Heard(connection, sessions, paths);
    // Saves a busctl call for a connection that hears none of the sessions.
    if (theirs.empty()) continue;
    base::Result<std::string> owner =
        CallBus(deadline, "org.freedesktop.DBus", "GetConnectionUnixUser", {"s", connection.name});
    // A connection that closed meanwhile listens to nothing; one not known
    // by the deadline leaves the answer open.
    if (!owner.ok() && std::chrono::steady_clock::now() >= deadline) {
      return base::Error::Wrap("GetConnectionUnixUser", owner.error());
    }
    if (!owner.ok()) continue;
    std::optional<std::string> uid = BusUint(owner.value());
    for (const LoginSession* session : theirs) {
      // Uids compare as text, and an empty optional equals no string, so a reply without a uid
      // matches nobody.
      if (uid == session->uid) return true;
    }
  }
  return false;
}

}  // namespace commands
