// Test helpers for the power action tests: fake programs, a captured log and
// a throwaway system user.
//
// Test code only. Each helper undoes its change on destruction. One thread.
#ifndef ZARNU_COMMANDS_TESTUTIL_H_
#define ZARNU_COMMANDS_TESTUTIL_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/commands/confirm.h"
#include "internal/os/fd.h"
#include "internal/testsupport/service.h"

namespace commands::testing {

// Sends the logger's records to a file; records() returns them without
// their time, e.g. `level=INFO msg="Executing lock"`.
class logCapture {
 public:
  explicit logCapture(bool debug = false);
  ~logCapture();
  logCapture(const logCapture&) = delete;
  logCapture& operator=(const logCapture&) = delete;
  std::vector<std::string> records() const;

 private:
  testsupport::TempDir dir_;
  os::OwnFd fd_;
};

// A shell script at dir/name that appends "name ARGS" to dir/calls, writes
// its whole environment to dir/name.env and its identity ("uid gid groups")
// to dir/name.id, then runs `body` (default: exit 0).
void writeFakeProgram(const std::string& dir, const std::string& name,
                      const std::string& body = "exit 0");

// A fake `loginctl` (see writeFakeProgram) driven by files in dir:
// "list" is the session list ("list-exit" holds an exit status instead),
// "show-ID" the properties of session ID (missing: show-session fails),
// "lock-exit-ID" the status of lock-session ID and "lock-exit-all" that of
// lock-sessions (default 1). lock-session without an id always fails, as
// logind's does for a caller outside any session.
// Every run also writes a line to its standard error.
void writeFakeLoginctl(const std::string& dir);

// Real time at a quarter of its pace: the lock check's 750 ms become three
// real seconds, so its probes (child programs, a real bus) answer in time
// however loaded the machine is, and the outcome does not hang on load.
confirmClock slowClock();

// Writes content to dir/name, readable by all.
void writeFile(const std::string& dir, const std::string& name, const std::string& content);

// The lines of a file, without their "\n"; none when it is missing.
std::vector<std::string> readLines(const std::string& path);

// A system user with its own primary group and one supplementary group,
// both made for the test; removed on destruction.
class testUser {
 public:
  testUser();
  ~testUser();
  testUser(const testUser&) = delete;
  testUser& operator=(const testUser&) = delete;
  bool ok() const { return uid_ != 0; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  gid_t extraGid() const { return extraGid_; }

 private:
  std::string name_;
  std::string extraGroup_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  gid_t extraGid_ = 0;
};

}  // namespace commands::testing

#endif  // ZARNU_COMMANDS_TESTUTIL_H_
