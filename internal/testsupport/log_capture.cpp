#include "internal/testsupport/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/logging/logger.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/record.h"

namespace testsupport {

LogCapture::LogCapture(bool debug) {
  std::string path = dir_.path() + "/log";
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  logging::InstallDefault(fd_.get());
  logging::SetMinimumLevelForTesting(debug ? logging::Level::kDebug : logging::Level::kInfo);
}

LogCapture::~LogCapture() {
  logging::InstallDefault(STDOUT_FILENO);
  logging::SetMinimumLevelForTesting(logging::Level::kInfo);
}

std::vector<std::string> LogCapture::Records() const {
  return WithoutTime(ReadLines(dir_.path() + "/log"));
}

}  // namespace testsupport
