// Test support: fake programs that stand in for the system's tools (any
// program, and a loginctl driven by files), and the small file helpers their
// tests read and write them with.
//
// Everything lives in a directory the test owns (e.g. a testsupport::TempDir
// made 0755, since a fake may run as another user), which the test puts in
// PATH. Test code only; one thread.
#ifndef ZARNU_TESTSUPPORT_FAKE_PROGRAMS_H_
#define ZARNU_TESTSUPPORT_FAKE_PROGRAMS_H_

#include <string>
#include <vector>

namespace testsupport {

// A shell script at dir/name that appends "name ARGS" to dir/calls, writes
// its whole environment to dir/name.env and its identity ("uid gid groups")
// to dir/name.id, then runs `body` (default: exit 0). The body sees the
// directory as $D.
void WriteFakeProgram(const std::string& dir, const std::string& name,
                      const std::string& body = "exit 0");

// A fake `loginctl` (see WriteFakeProgram) driven by files in dir:
// "list" is the session list ("list-exit" holds an exit status instead),
// "show-ID" the properties of session ID (missing: show-session fails),
// "lock-exit-ID" the status of lock-session ID and "lock-exit-all" that of
// lock-sessions (default 1). lock-session without an id always fails, as
// logind's does for a caller outside any session.
// Every run also writes a line to its standard error.
void WriteFakeLoginctl(const std::string& dir);

// Writes content to dir/name, readable by all.
void WriteFile(const std::string& dir, const std::string& name, const std::string& content);

// The lines of a file, without their "\n"; none when it is missing.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_FAKE_PROGRAMS_H_
