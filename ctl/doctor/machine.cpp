#include "ctl/doctor/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "internal/commands/runner/runner.h"
#include "internal/os/fd.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

// systemctl and busctl answer in milliseconds; a bus that does not is broken.
constexpr std::chrono::seconds kQueryTimeout{10};

}  // namespace

base::Result<std::string> ReadWholeFile(const std::string& path) {
  os::OwnFd fd(os::RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return base::PosixError("open " + path, errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = os::RetryOnEintr([&] { return read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return base::PosixError("read " + path, errno);
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

base::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (dir == nullptr) return base::PosixError("opendir " + path, errno);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

base::Result<std::string> RunQueryProgram(const std::string& name, const std::vector<std::string>& args) {
  commands::ProbeRequest probe{name, args, std::chrono::steady_clock::now() + kQueryTimeout};
  return commands::RunProbe(probe);
}

base::Result<std::string> SystemUnitProperty(const std::string& unit, const std::string& property) {
  auto out = RunQueryProgram("systemctl", {"show", "-p", property, "--value", unit});
  if (!out.ok()) return out.error();
  return std::string(text::TrimSpace(out.value()));
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace doctor
