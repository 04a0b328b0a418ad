#include "internal/testsupport/fake_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/testsupport/service.h"

namespace testsupport {

void WriteFakeProgram(const std::string& dir, const std::string& name, const std::string& body) {
  // Made writable for all: the program may run as another user.
  for (const std::string& file : {dir + "/calls", dir + "/" + name + ".env", dir + "/" + name + ".id"}) {
    ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ::chmod(file.c_str(), 0666);
  }
  WriteScript(dir + "/" + name,
              "#!/bin/sh\n"
              "D='" + dir + "'\n"
              "printf '%s\\n' \"" + name + " $*\" >> \"$D/calls\"\n"
              "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > \"$D/" + name + ".env\"\n"
              "echo \"$(/usr/bin/id -u) $(/usr/bin/id -g) $(/usr/bin/id -G)\" > \"$D/" +
                  name + ".id\"\n" + body + "\n");
}

void WriteFakeLoginctl(const std::string& dir) {
  WriteFakeProgram(dir, "loginctl",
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

void WriteFile(const std::string& dir, const std::string& name, const std::string& content) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::trunc) << content;
  ::chmod(path.c_str(), 0644);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
