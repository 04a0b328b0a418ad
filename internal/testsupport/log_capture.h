// Test support: the logger's records sent to a file for the length of a
// scope, and read back as a test compares them.
//
// The logger is the whole process's: while a LogCapture lives, every record
// goes to its file; destruction puts standard output and the INFO level
// back. Captures do not nest: one that ends sends the records to standard
// output, even while an outer one lives. Test code only; one thread.
#ifndef ZARNU_TESTSUPPORT_LOG_CAPTURE_H_
#define ZARNU_TESTSUPPORT_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "internal/os/fd.h"
#include "internal/testsupport/service.h"

namespace testsupport {

class LogCapture {
 public:
  // With `debug`, DEBUG records are kept too.
  explicit LogCapture(bool debug = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records so far without their time, e.g. `level=INFO msg="Executing lock"`.
  std::vector<std::string> Records() const;

 private:
  TempDir dir_;
  os::OwnFd fd_;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_LOG_CAPTURE_H_
