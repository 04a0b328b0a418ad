// Test support: a log record as a test compares it, without the time that
// opens every line ("time=... level=INFO msg=..." -> "level=INFO msg=...").
//
// Pure functions; any thread.
#ifndef ZARNU_TESTSUPPORT_RECORD_H_
#define ZARNU_TESTSUPPORT_RECORD_H_

#include <string>
#include <vector>

namespace testsupport {

// The line from its second field on when it starts with "time=": the time
// holds no blank, so the first blank ends it. Any other line unchanged.
std::string WithoutTime(const std::string& line);
std::vector<std::string> WithoutTime(const std::vector<std::string>& lines);
// Every line of a log's text, each without its time.
std::vector<std::string> LogRecords(const std::string& log);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_RECORD_H_
