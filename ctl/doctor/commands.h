// The doctor's "commands" check: the last power command datagrams the
// service received, from its own records in the journal: when, from whom,
// what, and what came of it.
//
// A datagram's records follow one another in the receiving task: "UDP
// message received" (`from`), then "UDP message: executing power command"
// (`command`) and, when it failed, "UDP message: failed to execute power
// command" (`error`); or "UDP message: power command is not for this
// machine" (`targetMac`), or "UDP message: not a valid Zarnu request". At
// most the last five are shown, newest last.
//
// The journal is read with journalctl, of the system unit and of every
// user's user unit. A user outside the systemd-journal and adm groups sees
// only their own: the check says so rather than report nothing.
//
// ReadCommands gathers, JudgeCommands judges, ParseCommandJournal is the
// pure reading of journalctl's lines. Single-threaded.
#ifndef ZARNU_CTL_DOCTOR_COMMANDS_H_
#define ZARNU_CTL_DOCTOR_COMMANDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "ctl/doctor/finding.h"

namespace doctor {

struct ReceivedCommand {
  std::string time;     // the journal's time of the datagram's first record
  std::string from;     // ip:port
  std::string command;  // "shutdown", "sleep", ..., "command 7"; empty when none was carried
  enum class Outcome { kCarriedOut, kFailed, kNotForThisMachine, kInvalid } outcome = Outcome::kCarriedOut;
  std::string detail;  // the error, or the MAC it named
};

struct CommandsFacts {
  std::string error;     // journalctl could not be run: why
  bool complete = true;  // false: this user sees only part of the journal
  std::string since;     // the time of the oldest record read; empty when there is none
  std::vector<ReceivedCommand> received;  // oldest first
};

inline constexpr size_t kShownCommands = 5;

std::vector<Finding> JudgeCommands(const CommandsFacts& facts);

// journalctl's `-o short-iso` lines of the service's records: every
// datagram, oldest first; `since` gets the first line's time.
std::vector<ReceivedCommand> ParseCommandJournal(std::string_view lines, std::string* since);

CommandsFacts ReadCommands();

std::vector<Finding> CheckCommands();

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_COMMANDS_H_
