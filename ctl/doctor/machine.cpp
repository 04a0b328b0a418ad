/*
 * Wraps files, directories, the user database and short programs so that the checks get values or
 * errors instead of descriptors and errno. SystemUnitProperty goes through RunQueryProgram, which
 * gives each run its own deadline, and IsWifi rests on PathExists. ParseRecord works on text
 * alone: it finds where the record starts in a line, Fields splits it into pairs and Unquote
 * undoes the escapes.
 */
#include "ctl/doctor/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "internal/commands/runner/runner.h"
#include "internal/os/fd.h"
#include "internal/text/fields.h"

namespace doctor {

namespace {

// systemctl and busctl answer in milliseconds; a bus that does not is broken.
constexpr std::chrono::seconds kQueryTimeout{10};

// A quoted value's text: the logger's escapes of quotes, backslashes and
// line ends undone; any other escape is kept as written.
std::string Unquote(std::string_view quoted) {
  std::string out;
  // Both ends are left out because they are the quotes themselves. The test on i + 2 keeps the
  // closing quote from being taken as an escaped character.
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\\' && i + 2 < quoted.size()) {
      char next = quoted[i + 1];
      if (next == '"' || next == '\\' || next == 'n' || next == 't') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// key=value pairs of one record; a value in quotes may hold blanks.
std::map<std::string, std::string> Fields(std::string_view record) {
  std::map<std::string, std::string> fields;
  size_t i = 0;
  while (i < record.size()) {
    while (i < record.size() && record[i] == ' ') ++i;
    // The key is all text up to the next equals sign, so a remainder without one ends the parse,
    // and the pairs found so far are kept.
    size_t equals = record.find('=', i);
    if (equals == std::string_view::npos) break;
    std::string key(record.substr(i, equals - i));
    size_t end = equals + 1;
    if (end < record.size() && record[end] == '"') {
      for (++end; end < record.size() && record[end] != '"'; ++end) {
        // Steps over the escaped character, so the inner quotes of msg="a \"b\" c" do not end the
        // value.
        if (record[end] == '\\') ++end;
      }
      // A missing closing quote or a trailing escape can leave end past the record; min brings it
      // back before it becomes the next start.
      end = std::min(end + 1, record.size());
      fields[key] = Unquote(record.substr(equals + 1, end - equals - 1));
    } else {
      end = std::min(record.find(' ', end), record.size());
      fields[key] = std::string(record.substr(equals + 1, end - equals - 1));
    }
    i = end;
  }
  return fields;
}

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

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool IsWifi(const std::string& interface) {
  std::string sys = "/sys/class/net/" + interface;
  return PathExists(sys + "/wireless") || PathExists(sys + "/phy80211");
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
  return commands::RunCommand({.name = name,
                               .args = args,
                               .output = commands::Output::kExplaining,
                               .deadline = std::chrono::steady_clock::now() + kQueryTimeout});
}

base::Result<std::string> SystemUnitProperty(const std::string& unit, const std::string& property) {
  auto out = RunQueryProgram("systemctl", {"show", "-p", property, "--value", unit});
  if (!out.ok()) return out.error();
  return std::string(text::TrimSpace(out.value()));
}

std::map<std::string, std::string> ParseRecord(std::string_view line) {
  size_t level = line.find(" level=");
  size_t start = line.find(" time=");
  // npos is the largest value, so a time without a level still counts. When both are there the
  // earlier one starts the record: for "host app: time=T level=INFO" parsing begins at time, and
  // the text before it yields no field.
  if (start == std::string_view::npos || start > level) start = level;
  if (start == std::string_view::npos) return {};
  return Fields(line.substr(start + 1));
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // An entry too large for the buffer gives an error code, and an unknown uid gives 0 with found
  // null; both end in the "uid N" form.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace doctor
