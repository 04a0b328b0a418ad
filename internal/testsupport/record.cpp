#include "internal/testsupport/record.h"

#include <sstream>

namespace testsupport {

std::string WithoutTime(const std::string& line) {
  size_t blank = line.find(' ');
  if (line.compare(0, 5, "time=") != 0 || blank == std::string::npos) return line;
  return line.substr(blank + 1);
}

std::vector<std::string> WithoutTime(const std::vector<std::string>& lines) {
  std::vector<std::string> records;
  records.reserve(lines.size());
  for (const std::string& line : lines) records.push_back(WithoutTime(line));
  return records;
}

std::vector<std::string> LogRecords(const std::string& log) {
  std::vector<std::string> records;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) records.push_back(WithoutTime(line));
  return records;
}

}  // namespace testsupport
