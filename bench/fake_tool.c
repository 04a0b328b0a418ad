// Stand-in for the system tools that a lock command runs (loginctl, the
// screen saver programs, systemctl), installed by copying it under each
// tool's name into a directory put first on the service's PATH.
//
// Every run appends "NAME MONOTONIC_NS" to calls.log beside its own file, so
// the log survives the two-variable environment that lock methods get.
// loginctl reports one active Wayland session of user 1000; every other name
// just succeeds. Compiled, not a script, so the timestamp is taken a few
// microseconds after exec rather than after a shell and a date(1) start.
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void record(const char* name) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return;
  self[n] = 0;
  char path[PATH_MAX + 16];
  snprintf(path, sizeof(path), "%s/calls.log", dirname(self));
  char line[256];
  int len = snprintf(line, sizeof(line), "%s %lld\n", name,
                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, len) != len) perror("calls.log");
  close(fd);
}

int main(int argc, char** argv) {
  const char* name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
  record(name);
  if (strcmp(name, "loginctl") != 0 || argc < 2) return 0;
  if (strcmp(argv[1], "list-sessions") == 0) {
    fputs("      2 1000 bzuser seat0 tty2\n", stdout);
  } else if (strcmp(argv[1], "show-session") == 0) {
    fputs("State=active\nType=wayland\nSeat=seat0\nName=bzuser\nUser=1000\n", stdout);
  }
  return 0;
}
