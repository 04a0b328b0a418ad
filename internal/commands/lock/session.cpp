#include "internal/commands/lock/session.h"

#include <limits>
#include <optional>
#include <vector>

#include "internal/commands/runner/runner.h"
#include "internal/logging/logger.h"
#include "internal/text/fields.h"

namespace commands {

using text::SplitFields;
using text::SplitLines;
using text::TrimSpace;
using text::ValueOf;

namespace {

using Properties = std::map<std::string, std::string>;

// The session when it passes every test; otherwise nullopt, after the DEBUG
// record that says why.
std::optional<LoginSession> CheckSession(const std::string& sid) {
  base::Result<std::string> shown =
      RunCommand({.name = "loginctl",
                  .args = {"show-session", sid, "-p", "State", "-p", "Type", "-p", "Seat", "-p",
                           "Name", "-p", "User"}});
  if (!shown.ok()) {
    logging::Debug("loginctl show-session failed", {{"session", sid}, {"err", shown.error()}});
    return std::nullopt;
  }
  Properties props = parseProperties(shown.value());
  logging::Debug("session properties", {{"session", sid}, {"props", props}});

  std::string state = ValueOf(props, "State");
  if (state != "active" && state != "online") {
    logging::Debug("skipping session: unexpected state", {{"session", sid}, {"state", state}});
    return std::nullopt;
  }
  std::string type = ValueOf(props, "Type");
  if (type != "x11" && type != "wayland" && type != "mir") {
    logging::Debug("skipping session: not graphical", {{"session", sid}, {"type", type}});
    return std::nullopt;
  }
  LoginSession session{ValueOf(props, "Name"), ValueOf(props, "User"), sid, type};
  if (session.username.empty() || session.uid.empty()) {
    logging::Debug("skipping session: missing user info", {{"session", sid}});
    return std::nullopt;
  }
  return session;
}

// The graphical sessions in the list's order, up to `most`.
base::Result<std::vector<LoginSession>> GraphicalSessions(size_t most) {
  base::Result<std::string> list = 
      RunCommand({.name = "loginctl", .args = {"list-sessions", "--no-legend"}});
  if (!list.ok()) return base::Error::Wrap("loginctl list-sessions", list.error());
  logging::Debug("loginctl list-sessions output", {{"raw", list.value()}});

  std::vector<LoginSession> found;
  for (std::string_view line : SplitLines(TrimSpace(list.value()))) {
    // SESSION UID USER come first; SEAT and TTY are left out for a session
    // without them (a remote desktop's, or one a service started).
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 3) continue;
    std::optional<LoginSession> session = CheckSession(std::string(fields[0]));
    if (session) found.push_back(*session);
    if (found.size() == most) break;
  }
  return found;
}

}  // namespace

base::Result<LoginSession> activeGraphicalSession() {
  base::Result<std::vector<LoginSession>> found = GraphicalSessions(1);
  if (!found.ok()) return found.error();
  if (found.value().empty()) return base::Error::New("no active graphical session found");
  return found.value().front();
}

base::Result<std::vector<LoginSession>> ActiveGraphicalSessions() {
  return GraphicalSessions(std::numeric_limits<size_t>::max());
}

base::Result<std::vector<LoginSession>> ActiveSeatSessions(
    std::chrono::steady_clock::time_point deadline) {
  base::Result<std::string> list = RunCommand({.name = "loginctl",
                                               .args = {"list-sessions", "--no-legend"},
                                               .output = Output::kExplaining,
                                               .deadline = deadline});
  if (!list.ok()) return base::Error::Wrap("loginctl list-sessions", list.error());
  std::vector<LoginSession> found;
  for (std::string_view line : SplitLines(TrimSpace(list.value()))) {
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.empty()) continue;
    std::string sid(fields[0]);
    base::Result<std::string> shown =
        RunCommand({.name = "loginctl",
                    .args = {"show-session", sid, "-p", "State", "-p", "Seat", "-p", "User"},
                    .output = Output::kExplaining,
                    .deadline = deadline});
    if (!shown.ok() && std::chrono::steady_clock::now() >= deadline) {
      return base::Error::Wrap("loginctl show-session", shown.error());
    }
    // A session that ended meanwhile is no one's seat.
    if (!shown.ok()) continue;
    Properties props = parseProperties(shown.value());
    std::string uid = ValueOf(props, "User");
    if (ValueOf(props, "State") == "active" && !ValueOf(props, "Seat").empty() && !uid.empty()) {
      found.push_back({"", uid, sid, ""});
    }
  }
  return found;
}

std::map<std::string, std::string> parseProperties(std::string_view output) {
  Properties props;
  for (std::string_view line : SplitLines(TrimSpace(output))) {
    size_t cut = line.find('=');
    if (cut == std::string_view::npos) continue;
    props[std::string(TrimSpace(line.substr(0, cut)))] = std::string(TrimSpace(line.substr(cut + 1)));
  }
  return props;
}

}  // namespace commands
