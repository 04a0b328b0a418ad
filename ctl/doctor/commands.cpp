/*
 * Reports what became of the latest power commands by reading the service's journal. ReadCommands
 * gathers the facts: whether this user may see the whole journal, the entries ParseCommandJournal
 * builds from the records, or the error that prevented reading. JudgeCommands then turns those
 * facts into findings without touching the system, using Describe for each entry shown. A failed
 * read is carried inside the facts, so it too ends up as a finding.
 */
#include "ctl/doctor/commands.h"

#include <grp.h>
#include <unistd.h>

#include <map>

#include "ctl/doctor/machine.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

using Outcome = ReceivedCommand::Outcome;

// Records read: enough for the last five datagrams between the queries'
// records of a busy day.
const char kLines[] = "2000";

// A code outside the table stays visible: "7" becomes "command 7".
std::string CommandName(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"0", "shutdown"}, {"1", "reboot"}, {"2", "sleep"}, {"3", "lock"}};
  auto found = names.find(code);
  return found != names.end() ? found->second : "command " + code;
}

Finding Describe(const ReceivedCommand& c) {
  std::string what = c.command.empty() ? "a datagram" : c.command;
  std::string head = c.time + " " + what + " from " + c.from + ": ";
  switch (c.outcome) {
    case Outcome::kCarriedOut:
      return {"commands", Verdict::kOk, head + "carried out", ""};
    case Outcome::kFailed:
      return {"commands", Verdict::kWarn, head + "failed: " + c.detail,
              "see journalctl -u zarnu-companion.service for the whole record"};
    case Outcome::kNotForThisMachine:
      return {"commands", Verdict::kWarn, head + "named " + c.detail + ", not a MAC of this machine",
              "query this machine again from the controller and save the MAC it answers with"};
    case Outcome::kInvalid:
      return {"commands", Verdict::kWarn, head + "not a valid Zarnu request (" + c.detail + ")",
              "send power commands from the Zarnu controller or zarnu-ctl"};
  }
  return {};
}

// Whether this user reads every user's and the system's records.
bool ReadsWholeJournal() {
  if (geteuid() == 0) return true;
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (const char* name : {"systemd-journal", "adm"}) {
    const group* entry = getgrnam(name);
    if (entry == nullptr) continue;
    // getgroups need not list the effective group, so it is compared separately.
    if (getegid() == entry->gr_gid) return true;
    for (int i = 0; i < count; ++i) {
      if (groups[i] == entry->gr_gid) return true;
    }
  }
  return false;
}

}  // namespace

// Order alone ties the records together: a "received" record opens an entry, and later ones amend
// the newest entry until the next opens. "Received", then "executing" with command 1, then a
// failure record yield one entry, a failed reboot. The string behind since must come in empty to
// be given the time of the first record parsed, whatever its message.
std::vector<ReceivedCommand> ParseCommandJournal(std::string_view lines, std::string* since) {
  std::vector<ReceivedCommand> received;
  for (std::string_view line : text::SplitLines(lines)) {
    auto fields = ParseRecord(line);
    if (fields.empty()) continue;  // journalctl's own lines
    std::string time(line.substr(0, line.find(' ')));
    if (since->empty()) *since = time;
    std::string msg = fields["msg"];
    if (msg == "UDP message received") {
      // Carried out is the starting assumption; only the failure, wrong machine and invalid
      // request records below change it.
      received.push_back({time, fields["from"], "", Outcome::kCarriedOut, ""});
      continue;
    }
    // The lines read may begin in the middle of a datagram's records; with no entry to amend,
    // these are dropped.
    if (received.empty()) continue;
    ReceivedCommand& last = received.back();
    if (msg == "UDP message: executing power command") {
      last.command = CommandName(fields["command"]);
    } else if (msg == "UDP message: failed to execute power command") {
      last.outcome = Outcome::kFailed;
      last.detail = fields["error"];
    } else if (msg == "UDP message: power command is not for this machine") {
      last.outcome = Outcome::kNotForThisMachine;
      last.detail = fields["targetMac"].empty() ? "no MAC" : fields["targetMac"];
    } else if (msg == "UDP message: not a valid Zarnu request") {
      last.outcome = Outcome::kInvalid;
      last.detail = fields["error"];
    }
  }
  return received;
}

std::vector<Finding> JudgeCommands(const CommandsFacts& facts) {
  if (!facts.error.empty()) {
    return {{"commands", Verdict::kWarn, "could not read the journal (" + facts.error + ")",
             "run zarnu-ctl doctor as root"}};
  }
  std::vector<Finding> findings;
  if (!facts.complete) {
    findings.push_back({"commands", Verdict::kWarn,
                        "this user reads only its own records, not the system unit's or other users'",
                        "join the systemd-journal group (adduser $USER systemd-journal) or run as root"});
  }
  if (facts.received.empty()) {
    std::string since = facts.since.empty() ? "in the journal" : "since " + facts.since;
    findings.push_back({"commands", Verdict::kOk, "no power command received " + since, ""});
    return findings;
  }
  // The comparison comes before the subtraction because size_t would wrap below zero. With 8
  // entries and a limit of 5, showing would start at index 3.
  size_t first = facts.received.size() > kShownCommands ? facts.received.size() - kShownCommands : 0;
  for (size_t i = first; i < facts.received.size(); ++i) findings.push_back(Describe(facts.received[i]));
  return findings;
}

CommandsFacts ReadCommands() {
  CommandsFacts facts;
  facts.complete = ReadsWholeJournal();
  // The short-iso format puts a timestamp without spaces first, which ParseCommandJournal cuts at
  // the first space. Both unit options are given so that the service is found as a system unit or
  // as a user's.
  auto out = RunQueryProgram("journalctl", {"--no-pager", "-q", "-o", "short-iso", "-n", kLines, "-u",
                                            kServiceUnit, "--user-unit", kServiceUnit});
  if (!out.ok()) {
    facts.error = out.error().text();
    return facts;
  }
  facts.received = ParseCommandJournal(out.value(), &facts.since);
  return facts;
}

std::vector<Finding> CheckCommands() { return JudgeCommands(ReadCommands()); }

}  // namespace doctor
