// Placeholder until the logger lands: writes the bare message.
#include "internal/logging/logger.h"

#include <unistd.h>

namespace logging {
namespace {
int output_fd = 1;
}
void InstallDefault(int fd) { output_fd = fd; }
void SetMinimumLevelForTesting(Level) {}
void Log(Level level, std::string_view msg, Attrs) {
  if (level < Level::kInfo) return;
  std::string line(msg);
  line += '\n';
  (void)!::write(output_fd, line.data(), line.size());
}
}  // namespace logging
