// The process-wide structured logger.
//
// Records are single text lines:
//   time=2026-12-15T06:42:32.123+01:00 level=INFO msg="TCP server listening" port=20388
// Keys and values are quoted only when needed (see quote.h). DEBUG records are
// discarded before anything is formatted. Each record is formatted in a
// private buffer and written with one write(2) under a lock, so records of
// concurrent threads never interleave; a short write is continued under the
// same lock. A non-blocking output that is full gets up to a second to take
// more of a line; one that takes nothing for that long is stalled, and later
// lines are dropped whole at once until it takes something again. Should a
// line be cut all the same (its output stalled or failed in its middle), the
// next line starts with the newline it lacked: never two records on a line.
// A failed write is ignored, except that writing to a pipe whose
// reader has gone raises SIGPIPE as usual; where SIGPIPE is ignored and a
// `reopen` function was installed, a reader gone (EPIPE, ECONNRESET,
// ENOTCONN) makes the logger ask it for a new output in the descriptor's
// place, and the line goes there; tries are at least a second apart, counted
// on the monotonic clock from the end of the last one.
//
// A thread may hold its records back in a Batch and write them together, still
// whole lines in their own order, with one write(2) when the batch is flushed
// or ends: a TCP query's three records then cost one system call, not three.
//
// The logger does not own its descriptor: the caller keeps it open.
// Thread-safety: every function here may be called from any thread.
#ifndef ZARNU_LOGGING_LOGGER_H_
#define ZARNU_LOGGING_LOGGER_H_

#include <netinet/in.h>
#include <stdint.h>
#include <time.h>

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace logging {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One attribute value. Holds views and pointers only: it must not outlive the
// objects it was made from, which is always true of a log call's arguments.
class Value {
 public:
  Value(std::string_view text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  Value(const char* text) : kind_(Kind::kText), text_(text) {}       // NOLINT
  Value(const std::string& text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  Value(int number) : kind_(Kind::kInt), int_(number) {}            // NOLINT
  Value(long number) : kind_(Kind::kInt), int_(number) {}           // NOLINT
  Value(long long number) : kind_(Kind::kInt), int_(number) {}      // NOLINT
  Value(unsigned number) : kind_(Kind::kInt), int_(number) {}       // NOLINT
  Value(const base::Error& error) : kind_(Kind::kError), error_(&error) {}  // NOLINT
  Value(const sockaddr_in& address) : kind_(Kind::kAddress), address_(address) {}  // NOLINT
  Value(const std::map<std::string, std::string>& map)  // NOLINT
      : kind_(Kind::kMap), map_(&map) {}

  // Appends the value's text form, unquoted.
  void AppendText(std::string& out) const;

 private:
  enum class Kind { kText, kInt, kError, kAddress, kMap };
  Kind kind_;
  std::string_view text_;
  int64_t int_ = 0;
  const base::Error* error_ = nullptr;
  sockaddr_in address_{};
  const std::map<std::string, std::string>* map_ = nullptr;
};

struct Attr {
  std::string_view key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

// Sends the default logger's records to fd (standard output in the service).
// The service calls it once, first thing; tests may point it elsewhere.
// `reopen`, if not null, puts a new output in fd's place when its reader is
// gone, and says whether it did (the service's: os::ReopenJournalStream).
void InstallDefault(int fd, bool (*reopen)(int fd) = nullptr);

// Tests only: the service keeps INFO, which discards DEBUG records.
void SetMinimumLevelForTesting(Level level);

// Formats one record line, newline included, as the logger writes it. `when`
// is a wall-clock time; it is shown in the process's local time zone.
void FormatRecord(std::string& out, const timespec& when, Level level,
                  std::string_view msg, Attrs attrs);

void Log(Level level, std::string_view msg, Attrs attrs = {});

// While a Batch lives, the records its thread logs are held back; each keeps
// the time it was made. Batches on one thread nest: the outermost one writes.
// A Batch belongs to the thread that made it.
class Batch {
 public:
  Batch();
  ~Batch();  // flushes
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// Writes the records the calling thread holds back, if any. Code that is about
// to act on the outside world (answer a peer, close its connection) calls it
// first, so the records still come before what they tell of.
void FlushBatch();

inline void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::kDebug, msg, attrs); }
inline void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::kInfo, msg, attrs); }
inline void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::kWarn, msg, attrs); }
inline void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::kError, msg, attrs); }

}  // namespace logging

#endif  // ZARNU_LOGGING_LOGGER_H_
