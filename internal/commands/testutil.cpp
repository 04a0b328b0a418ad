/*
 * Builds the surroundings the command tests run in: shell scripts that replace real programs, a
 * log file that captures records, a slowed clock and a temporary user. A fake program leaves its
 * traces in files beside it, which readLines can read back, and the fake loginctl also takes its
 * answers from files there. logCapture and testUser change state outside the object, the default
 * logger and the system's user database, and their destructors undo it.
 */
#include "internal/commands/testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/logging/logger.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"

namespace commands::testing {

logCapture::logCapture(bool debug) {
  std::string path = dir_.path() + "/log";
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  logging::InstallDefault(fd_.get());
  logging::SetMinimumLevelForTesting(debug ? logging::Level::kDebug : logging::Level::kInfo);
}

// Runs before the members are destroyed, so the logger has left fd_ by then. It goes back to
// standard output and kInfo, not to an earlier capture, so captures must not overlap.
logCapture::~logCapture() {
  logging::InstallDefault(STDOUT_FILENO);
  logging::SetMinimumLevelForTesting(logging::Level::kInfo);
}

std::vector<std::string> logCapture::records() const {
  std::vector<std::string> records;
  for (const std::string& line : readLines(dir_.path() + "/log")) {
    // Drops what stands before the level, so expected records can start with "level="; the + 1
    // below skips the space.
    size_t level = line.find(" level=");
    records.push_back(level == std::string::npos ? line : line.substr(level + 1));
  }
  return records;
}

void writeFakeProgram(const std::string& dir, const std::string& name, const std::string& body) {
  // Made writable for all: the program may run as another user.
  for (const std::string& file : {dir + "/calls", dir + "/" + name + ".env", dir + "/" + name + ".id"}) {
    ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ::chmod(file.c_str(), 0666);
  }
  // tr and id are called by full path because PATH may hold nothing but dir. The calls file grows
  // with each run, while the .env and .id files keep the last run only.
  testsupport::WriteScript(dir + "/" + name,
                           "#!/bin/sh\n"
                           "D='" + dir + "'\n"
                           "printf '%s\\n' \"" + name + " $*\" >> \"$D/calls\"\n"
                           "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > \"$D/" + name + ".env\"\n"
                           "echo \"$(/usr/bin/id -u) $(/usr/bin/id -g) $(/usr/bin/id -G)\" > \"$D/" +
                               name + ".id\"\n" + body + "\n");
}

// PATH is reset for cat, which a PATH of only dir would not find. The complaint is written on
// every run, so a test can tell whether standard error reaches a result.
void writeFakeLoginctl(const std::string& dir) {
  writeFakeProgram(dir, "loginctl",
                   "export PATH=/usr/bin:/bin\n"
                   "echo \"loginctl: complaint on stderr\" >&2\n"
                   "case \"$1\" in\n"
                   "list-sessions)\n"
                   "  [ -f \"$D/list-exit\" ] && exit \"$(cat \"$D/list-exit\")\"\n"
                   "  cat \"$D/list\" ;;\n"
                   "show-session)\n"
                   "  [ -f \"$D/show-$2\" ] || exit 1\n"
                   "  cat \"$D/show-$2\" ;;\n"
                   "lock-session)\n"
                   "  [ -n \"$2\" ] && [ -f \"$D/lock-exit-$2\" ] || exit 1\n"
                   "  exit \"$(cat \"$D/lock-exit-$2\")\" ;;\n"
                   "lock-sessions)\n"
                   "  [ -f \"$D/lock-exit-all\" ] || exit 1\n"
                   "  exit \"$(cat \"$D/lock-exit-all\")\" ;;\n"
                   "esac\n");
}

// Time runs at a quarter of real speed: a 100 ms pause sleeps 400 ms and moves this clock by about
// 100 ms, so real work gets four times as long within the same limits.
confirmClock slowClock() {
  auto start = std::chrono::steady_clock::now();
  return {[start] { return start + (std::chrono::steady_clock::now() - start) / 4; },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause * 4); }};
}

void writeFile(const std::string& dir, const std::string& name, const std::string& content) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::trunc) << content;
  ::chmod(path.c_str(), 0644);
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

testUser::testUser() {
  std::string suffix = std::to_string(::getpid());
  name_ = "cmdu" + suffix;
  extraGroup_ = "cmdg" + suffix;
  // Other tests may hold the user database's lock for a moment.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Each attempt adds only what is still missing, so a half-finished one can be repeated.
    if (::getgrnam(extraGroup_.c_str()) == nullptr) testsupport::Sh("/usr/sbin/groupadd " + extraGroup_);
    if (::getpwnam(name_.c_str()) == nullptr) {
      testsupport::Sh("/usr/sbin/useradd -M -U -s /usr/sbin/nologin -G " + extraGroup_ + " " + name_);
    }
    const passwd* user = ::getpwnam(name_.c_str());
    const group* extra = ::getgrnam(extraGroup_.c_str());
    if (user != nullptr && extra != nullptr) {
      uid_ = user->pw_uid;
      gid_ = user->pw_gid;
      extraGid_ = extra->gr_gid;
      return;
    }
    ::sleep(1);
  }
}

testUser::~testUser() {
  // Looks the user up again before each attempt, so the loop ends once it is gone and does nothing
  // if it was never added.
  for (int attempt = 0; attempt < 10 && ::getpwnam(name_.c_str()) != nullptr; ++attempt) {
    if (testsupport::Sh("/usr/sbin/userdel " + name_).status != 0) ::sleep(1);
  }
  for (int attempt = 0; attempt < 10 && ::getgrnam(extraGroup_.c_str()) != nullptr; ++attempt) {
    if (testsupport::Sh("/usr/sbin/groupdel " + extraGroup_).status != 0) ::sleep(1);
  }
}

}  // namespace commands::testing
