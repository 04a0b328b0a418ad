#include "reliability/probe.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "internal/json/json.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"

namespace reliability {

namespace {

// The fields of /proc/PID/stat after the command name, which may hold blanks:
// fields[0] is the state (field 3 of proc(5)).
std::vector<std::string> StatFields(const std::string& path) {
  std::string stat = testsupport::ReadFile(path);
  // The name may itself hold ')', so the last one ends it: "7 (a) b) S 1" gives the fields S and
  // 1.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

long CpuTicks(pid_t pid) {
  // Field n of the line sits at index n - 3, so 14 and 15 are f[11] and f[12]; a size above 12
  // covers both.
  std::vector<std::string> f = StatFields("/proc/" + std::to_string(pid) + "/stat");
  // utime and stime are fields 14 and 15.
  return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : 0;
}

long TicksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

size_t OpenFdCount(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

long ResidentKiB(pid_t pid) {
  std::istringstream in(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    // The match counts only at the start of the line; stol skips the blanks before the number and
    // stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::vector<char> ChildStates(pid_t pid) {
  std::vector<char> states;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return states;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::vector<std::string> f = StatFields(std::string("/proc/") + entry->d_name + "/stat");
    // f[1] is field 4, the parent's pid. An ended child still shows up here, as Z, until its
    // parent reaps it.
    if (f.size() > 1 && f[1] == std::to_string(pid)) states.push_back(f[0][0]);
  }
  ::closedir(proc);
  return states;
}

bool Running(pid_t pid) {
  std::vector<std::string> f = StatFields("/proc/" + std::to_string(pid) + "/stat");
  return !f.empty() && f[0] != "Z" && f[0] != "X";
}

void RaiseOwnFdLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string ExpectedAnswer() {
  utsname names{};
  ::uname(&names);
  std::string answer;
  json::Encode(answer, {{.key = "DeviceName", .text = names.nodename},
                        {.key = "MacAddress", .text = "AA:BB:CC:DD:EE:FF"},
                        {.key = "IpAddress", .text = testsupport::TestMachine::kAddress},
                        {.key = "SubnetMask", .text = "255.255.255.0"}});
  return answer;
}

std::string Query(std::chrono::milliseconds timeout) {
  os::OwnFd fd = testsupport::ConnectTCP(testsupport::TestMachine::kAddress, wire::kPort);
  if (!fd.valid() || !testsupport::SendAll(fd.get(), "{\"Request\":0}")) return "";
  testsupport::Received received = testsupport::ReadToEnd(fd.get(), timeout);
  return received.error == 0 ? received.data : "";
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // The search moves on by one character, so overlapping matches count: "aa" occurs 3 times in
  // "aaaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

bool WaitUntil(const std::function<bool()>& check, std::chrono::milliseconds guard) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (!check()) {
    // The last look catches a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() > deadline) return check();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace reliability
