// The doctor's small readers of the machine, shared by its checks: a file
// read whole, a unit's property from systemd, a user's name.
//
// Each call reads afresh and keeps nothing. Programs run through the
// service's runner with a deadline, so a hung systemctl cannot hang the
// doctor. Single-threaded callers (the runner's children are waited for in
// the calling thread).
#ifndef ZARNU_CTL_DOCTOR_MACHINE_H_
#define ZARNU_CTL_DOCTOR_MACHINE_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace doctor {

// The service's system unit, as the package installs it.
inline constexpr char kServiceUnit[] = "zarnu-companion.service";

// The whole file; "open PATH: reason" when it cannot be read.
base::Result<std::string> ReadWholeFile(const std::string& path);

// Whether something is at path (stat succeeds).
bool PathExists(const std::string& path);

// Whether sysfs shows the interface as Wi-Fi (of the namespace /sys was
// mounted in).
bool IsWifi(const std::string& interface);

// The names in a directory but "." and ".."; "opendir PATH: reason".
base::Result<std::vector<std::string>> ListDirectory(const std::string& path);

// `systemctl show -p PROPERTY --value UNIT`, trimmed: "active", "enabled".
// An error when systemctl cannot answer (no systemd, no bus).
base::Result<std::string> SystemUnitProperty(const std::string& unit, const std::string& property);

// Runs a short query program, as the service runs its probes; the error
// carries its standard error.
base::Result<std::string> RunQueryProgram(const std::string& name, const std::vector<std::string>& args);

// The key=value pairs of the service's (or zarnu-arm-wake's) record in a
// line of journalctl's output, quoted values unquoted; none when the line
// holds no record.
std::map<std::string, std::string> ParseRecord(std::string_view line);

// The user's login name, else "uid N".
std::string UserName(uid_t uid);

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_MACHINE_H_
