#include "internal/logging/logger.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>

#include "internal/logging/quote.h"
#include "internal/os/address.h"
#include "internal/os/deadline.h"
#include "internal/os/fd.h"

namespace logging {
namespace {

std::atomic<int> output_fd{STDOUT_FILENO};
// Set by InstallDefault; read and called under write_mutex.
bool (*reopen_output)(int fd) = nullptr;
// When the last try of reopen_output ended; under write_mutex.
std::optional<std::chrono::steady_clock::time_point> last_reopen_end;
constexpr std::chrono::seconds kReopenEvery{1};

// A non-blocking output (a pipe or socket handed over so) that is full gets
// this long to take more of a line. One that takes nothing for so long is
// stalled: lines do not wait for it again until it takes something, so a
// reader that stopped costs the threads that log one wait, not one a record.
constexpr std::chrono::milliseconds kOutputWait{1000};
// Both under write_mutex.
bool output_stalled = false;
// A line was cut (its output stalled or failed in the middle of it): the
// next line starts with the newline it lacks, so it stands on its own.
bool line_open = false;
std::atomic<int> minimum_level{static_cast<int>(Level::kInfo)};
std::mutex write_mutex;

// A thread's line buffer is kept between records to avoid an allocation per
// record, but not once one huge record has blown it up.
constexpr size_t kKeptCapacity = 64 * 1024;

// The calling thread's line buffer; inside a Batch it holds every record not
// yet written.
thread_local std::string line;
thread_local int batch_depth = 0;

void AppendInt(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void AppendPadded(std::string& out, int value, int width) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  for (int n = result.ptr - digits; n < width; ++n) out += '0';
  out.append(digits, result.ptr);
}

// Two digits of a value below 100.
char* PutTwoDigits(char* p, int value) {
  p[0] = static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
  return p + 2;
}

// RFC 3339 in the local zone, cut to whole milliseconds: the zone data is
// read once by glibc, so localtime_r costs no file access per record.
void AppendTime(std::string& out, const timespec& when) {
  const time_t seconds = when.tv_sec;
  tm local{};
  // Fails only past the year 2^31, which no clock reading reaches.
  localtime_r(&seconds, &local);
  AppendPadded(out, local.tm_year + 1900, 4);
  char text[sizeof "-01-02T15:04:05.000+01:00"];
  char* p = text;
  *p++ = '-';
  p = PutTwoDigits(p, local.tm_mon + 1);
  *p++ = '-';
  p = PutTwoDigits(p, local.tm_mday);
  *p++ = 'T';
  p = PutTwoDigits(p, local.tm_hour);
  *p++ = ':';
  p = PutTwoDigits(p, local.tm_min);
  *p++ = ':';
  p = PutTwoDigits(p, local.tm_sec);
  *p++ = '.';
  const int millis = static_cast<int>(when.tv_nsec / 1000000);
  *p++ = static_cast<char>('0' + millis / 100);
  p = PutTwoDigits(p, millis % 100);
  if (local.tm_gmtoff == 0) {
    *p++ = 'Z';
  } else {
    // Whole minutes only: old local mean times have offsets with seconds.
    long minutes = local.tm_gmtoff / 60;
    *p++ = minutes < 0 ? '-' : '+';
    minutes = labs(minutes);
    p = PutTwoDigits(p, static_cast<int>(minutes / 60));
    *p++ = ':';
    p = PutTwoDigits(p, static_cast<int>(minutes % 60));
  }
  out.append(text, p);
}

// Levels between the named ones show as the next lower name and the distance
// to it, e.g. "INFO+2".
void AppendLevel(std::string& out, Level level) {
  const int value = static_cast<int>(level);
  const char* name = "ERROR";
  Level base = Level::kError;
  if (value < static_cast<int>(Level::kInfo)) {
    name = "DEBUG";
    base = Level::kDebug;
  } else if (value < static_cast<int>(Level::kWarn)) {
    name = "INFO";
    base = Level::kInfo;
  } else if (value < static_cast<int>(Level::kError)) {
    name = "WARN";
    base = Level::kWarn;
  }
  out += name;
  const int distance = value - static_cast<int>(base);
  if (distance > 0) out += '+';
  if (distance != 0) AppendInt(out, distance);
}

void AppendMap(std::string& out, const std::map<std::string, std::string>& map) {
  out += "map[";
  const char* separator = "";
  for (const auto& [key, value] : map) {
    out += separator;
    out += key;
    out += ':';
    out += value;
    separator = " ";
  }
  out += ']';
}

// Whether the output's reader is gone and a new one may be tried: at most
// once a second, counted from the end of the last try, so that a reader
// that stays away costs little however long a try takes.
bool MayReopen(int errnum) {
  if (reopen_output == nullptr) return false;
  if (errnum != EPIPE && errnum != ECONNRESET && errnum != ENOTCONN) return false;
  return !last_reopen_end || std::chrono::steady_clock::now() - *last_reopen_end >= kReopenEvery;
}

bool Reopen(int fd) {
  const bool reopened = reopen_output(fd);
  last_reopen_end = std::chrono::steady_clock::now();
  if (reopened) output_stalled = line_open = false;
  return reopened;
}

// Waits for a full non-blocking output to take more, at most kOutputWait.
bool AwaitRoom(int fd) {
  if (output_stalled) return false;
  const auto deadline = std::chrono::steady_clock::now() + kOutputWait;
  pollfd p{fd, POLLOUT, 0};
  const int ready = os::RetryOnEintr([&] { return ::poll(&p, 1, os::MillisecondsUntil(deadline)); });
  if (ready == 0) output_stalled = true;
  errno = EAGAIN;
  return ready > 0;
}

// Writes as much of text as the output takes; a blocking output takes all
// of it or fails. Returns how much was written, errno saying why not all.
size_t WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = os::RetryOnEintr(
        [&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (written > 0) {
      done += static_cast<size_t>(written);
      output_stalled = false;
    } else if (written == 0 || errno != EAGAIN || !AwaitRoom(fd)) {
      break;
    }
  }
  return done;
}

// Writes the whole line under the lock. A short write is continued so that a
// line is never cut and joined to the next one; on a failure, or a stalled
// non-blocking output, the line is dropped, unless a new output takes it.
void WriteLine(std::string_view whole) {
  std::lock_guard<std::mutex> lock(write_mutex);
  const int fd = output_fd.load(std::memory_order_relaxed);
  size_t done = 0;
  if (!line_open || WriteAll(fd, "\n") == 1) {
    line_open = false;
    done = WriteAll(fd, whole);
  }
  if (done == whole.size()) return;
  if (MayReopen(errno) && Reopen(fd)) done = WriteAll(fd, whole);
  if (done > 0 && done < whole.size()) line_open = true;
}

}  // namespace

void Value::AppendText(std::string& out) const {
  switch (kind_) {
    case Kind::kText:
      out.append(text_);
      break;
    case Kind::kInt:
      AppendInt(out, int_);
      break;
    case Kind::kError:
      out.append(error_->text());
      break;
    case Kind::kAddress:
      os::AppendAddress(out, address_);
      break;
    case Kind::kMap:
      AppendMap(out, *map_);
      break;
  }
}

void InstallDefault(int fd, bool (*reopen)(int fd)) {
  std::lock_guard<std::mutex> lock(write_mutex);
  output_fd.store(fd, std::memory_order_relaxed);
  reopen_output = reopen;
  last_reopen_end.reset();
  output_stalled = line_open = false;
}

void SetMinimumLevelForTesting(Level level) {
  minimum_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void FormatRecord(std::string& out, const timespec& when, Level level, std::string_view msg,
                  Attrs attrs) {
  // A value's text is built here first because quoting depends on all of it.
  thread_local std::string value_text;
  out += "time=";
  AppendTime(out, when);
  out += " level=";
  AppendLevel(out, level);
  out += " msg=";
  AppendMaybeQuoted(out, msg);
  for (const Attr& attr : attrs) {
    out += ' ';
    AppendMaybeQuoted(out, attr.key);
    out += '=';
    value_text.clear();
    attr.value.AppendText(value_text);
    AppendMaybeQuoted(out, value_text);
  }
  out += '\n';
  if (value_text.capacity() > kKeptCapacity) std::string().swap(value_text);
}

void Log(Level level, std::string_view msg, Attrs attrs) {
  if (static_cast<int>(level) < minimum_level.load(std::memory_order_relaxed)) return;
  // The time is taken before the lock, as the moment the record was made.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (batch_depth == 0) line.clear();
  FormatRecord(line, now, level, msg, attrs);
  if (batch_depth == 0) FlushBatch();
}

Batch::Batch() { ++batch_depth; }

Batch::~Batch() {
  if (--batch_depth == 0) FlushBatch();
}

void FlushBatch() {
  if (!line.empty()) WriteLine(line);
  line.clear();
  if (line.capacity() > kKeptCapacity) std::string().swap(line);
}

}  // namespace logging
