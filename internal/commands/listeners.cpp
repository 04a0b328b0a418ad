/*
 * Answers whether a connection on the system bus, owned by a session's own user, would receive
 * logind's Lock signal for that session. lockListened fetches all match rules in one busctl call,
 * turns each session into its object path, and has heard() try every connection's rules through
 * hearsLock, which parses a rule and compares it key by key. Only a connection with a hit costs a
 * second call, for its owner's uid. All calls share one deadline, and no results are kept between
 * runs.
 */
#include "internal/commands/listeners.h"

#include <algorithm>
#include <vector>

#include "internal/commands/busreply.h"
#include "internal/commands/runner.h"
#include "internal/commands/text.h"
#include "internal/os/deadline.h"

namespace commands {

namespace {

// Ends in a slash so that an ID can be appended; pathMatches cuts it off to compare namespaces.
constexpr std::string_view kSessionPrefix = "/org/freedesktop/login1/session/";

// Plain ASCII whatever the locale, since these two tests decide which bytes sessionObjectPath
// escapes.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for the same path or one below it, cut at a slash: /a/b is under /a, but /ab is not. The
// root needs its own case, as it already ends in the slash looked for.
bool under(std::string_view path, std::string_view nameSpace) {
  if (nameSpace == "/") return true;
  return path == nameSpace ||
         (path.substr(0, nameSpace.size()) == nameSpace && path.size() > nameSpace.size() &&
          path[nameSpace.size()] == '/');
}

// Whether a rule's object constraints let through a signal on sessionPath;
// with no session known, on some session's object.
bool pathMatches(const std::map<std::string, std::string>& rule, std::string_view sessionPath) {
  // An absent key reads as empty: any object.
  std::string path = valueOf(rule, "path");
  std::string nameSpace = valueOf(rule, "path_namespace");
  if (sessionPath.empty()) {
    // "auto" and "self" name the caller's own session in calls; logind
    // never sends a signal on them.
    std::string_view prefix = kSessionPrefix.substr(0, kSessionPrefix.size() - 1);
    bool onASession = path.substr(0, kSessionPrefix.size()) == kSessionPrefix &&
                      path != std::string(kSessionPrefix) + "auto" &&
                      path != std::string(kSessionPrefix) + "self";
    // The namespace may lie above the sessions, as /org/freedesktop/login1 does, or be a single
    // session's object below them. Either lets some session's signal through.
    return (path.empty() || onASession) &&
           (nameSpace.empty() || under(prefix, nameSpace) || under(nameSpace, prefix));
  }
  return (path.empty() || path == sessionPath) &&
         (nameSpace.empty() || under(sessionPath, nameSpace));
}

// A method of the bus itself, through busctl.
base::Result<std::string> callBus(std::chrono::steady_clock::time_point deadline,
                                  const std::string& iface, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"--system", busctlTimeout(deadline), "call",
                                   "org.freedesktop.DBus", "/org/freedesktop/DBus", iface};
  argv.insert(argv.end(), args.begin(), args.end());
  // The deadline goes in twice: busctl gives up waiting by itself, and the runner has it for the
  // child as a whole.
  return runProbe({"busctl", argv, deadline});
}

// The sessions whose Lock one of the connection's rules hears; paths[i] is
// sessions[i]'s object.
std::vector<const loginSession*> heard(const busConnectionRules& connection,
                                       const std::vector<loginSession>& sessions,
                                       const std::vector<std::string>& paths) {
  std::vector<const loginSession*> out;
  for (size_t i = 0; i < sessions.size(); ++i) {
    for (const std::string& rule : connection.rules) {
      if (hearsLock(rule, paths[i])) {
        out.push_back(&sessions[i]);
        // One rule is enough; going on could list the session twice.
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string busctlTimeout(std::chrono::steady_clock::time_point deadline) {
  // busctl reads 0 as its own default of 25 s.
  return "--timeout=" + std::to_string(std::max(os::MillisecondsUntil(deadline), 1)) + "ms";
}

// Only a leading digit is escaped: \"10\" becomes _310, the character 1 being byte 0x31 and the 0
// kept, while \"c2\" stays c2.
std::string sessionObjectPath(std::string_view sessionID) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(kSessionPrefix);
  // An element of an object path can't be empty, so no ID still gives one character.
  if (sessionID.empty()) return path + "_";
  for (size_t i = 0; i < sessionID.size(); ++i) {
    // Unsigned, so that a byte above 0x7f shifts to an index from 8 to 15 and not to a negative
    // one.
    unsigned char c = static_cast<unsigned char>(sessionID[i]);
    if (isLetter(static_cast<char>(c)) || (i > 0 && isDigit(static_cast<char>(c)))) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      path += kHex[c >> 4];
      path += kHex[c & 0xf];
    }
  }
  return path;
}

std::optional<std::map<std::string, std::string>> parseMatchRule(std::string_view rule) {
  std::map<std::string, std::string> pairs;
  size_t i = 0;
  while (i < rule.size()) {
    while (i < rule.size() && isSpace(rule[i])) ++i;
    // Reached with spaces at the end, which are allowed, as is a comma after the last pair.
    if (i == rule.size()) break;
    size_t equals = rule.find('=', i);
    if (equals == std::string_view::npos || equals == i) return std::nullopt;
    std::string key(rule.substr(i, equals - i));
    std::string value;
    bool quoted = false;
    // A comma ends the value only outside quotes: arg0='a,b',member='Lock' gives a,b and Lock.
    // Inside quotes a backslash is an ordinary character.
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
    // emplace reports a key that is already there, so a repeated key makes the rule malformed,
    // just like a quote left open.
    if (quoted || !pairs.emplace(std::move(key), std::move(value)).second) return std::nullopt;
    if (i < rule.size()) ++i;  // the comma
  }
  return pairs;
}

bool hearsLock(std::string_view ruleText, std::string_view sessionPath) {
  std::optional<std::map<std::string, std::string>> parsed = parseMatchRule(ruleText);
  if (!parsed) return false;
  const std::map<std::string, std::string>& rule = *parsed;
  static const std::map<std::string, std::string> kSignal = {
      {"type", "signal"},
      {"sender", "org.freedesktop.login1"},
      {"interface", "org.freedesktop.login1.Session"},
      {"member", "Lock"}};
  // Each key in a rule narrows what it receives, so one that does not fit the signal is enough for
  // a no. Absent keys narrow nothing.
  for (const auto& [key, value] : rule) {
    auto wanted = kSignal.find(key);
    if (wanted != kSignal.end()) {
      // A unique sender name may well be logind's own.
      bool uniqueSender = key == "sender" && !value.empty() && value[0] == ':';
      if (value != wanted->second && !uniqueSender) return false;
    } else if (key != "path" && key != "path_namespace" && key != "eavesdrop") {
      // destination, argN and the like: logind's Lock is broadcast, bare.
      return false;
    }
  }
  // The loop sees only the keys present, so a rule without a member gets this far and has to be
  // turned down here.
  return rule.count("member") && pathMatches(rule, sessionPath);
}

base::Result<bool> lockListened(const std::vector<loginSession>& sessions,
                                std::chrono::steady_clock::time_point deadline) {
  base::Result<std::string> reply =
      callBus(deadline, "org.freedesktop.DBus.Debug.Stats", {"GetAllMatchRules"});
  if (!reply.ok()) return base::Error::Wrap("list match rules", reply.error());
  std::optional<std::vector<busConnectionRules>> connections = busMatchRules(reply.value());
  if (!connections) return base::Error::New("list match rules: unreadable reply");
  std::vector<std::string> paths;
  // Keeps the order of sessions, because heard() pairs the two lists by index.
  for (const loginSession& session : sessions) paths.push_back(sessionObjectPath(session.sessionID));
  for (const busConnectionRules& connection : *connections) {
    std::vector<const loginSession*> theirs = heard(connection, sessions, paths);
    // Saves running busctl for the many connections that don't listen for Lock.
    if (theirs.empty()) continue;
    base::Result<std::string> owner =
        callBus(deadline, "org.freedesktop.DBus", {"GetConnectionUnixUser", "s", connection.name});
    // A connection that closed meanwhile listens to nothing; one not known
    // by the deadline leaves the answer open.
    if (!owner.ok() && std::chrono::steady_clock::now() >= deadline) {
      return base::Error::Wrap("GetConnectionUnixUser", owner.error());
    }
    if (!owner.ok()) continue;
    std::optional<std::string> uid = busUint(owner.value());
    for (const loginSession* session : theirs) {
      // The uids are compared as text. An unreadable reply is nullopt, which equals no uid, so
      // that connection is passed over.
      if (uid == session->uid) return true;
    }
  }
  return false;
}

}  // namespace commands
