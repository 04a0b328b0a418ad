/*
 * Holds FormatRecord to exact output: every expectation is a whole line, newline included, for a
 * fixed time, so neither a descriptor nor the default logger takes part. Format turns the
 * appending interface into one that returns a string. The line shows local time, so each test
 * first pins the zone with a ScopedTimeZone. Times, levels and value kinds are tables of input and
 * expected text; a new case is a new row.
 */
#include "internal/logging/logger.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace logging {
namespace {

// Points TZ at one zone for a test's lifetime, then restores the old one.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. tzset
  // makes the C library take up the new zone at once, since localtime_r need not look at TZ
  // itself.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // had_old_ tells a TZ that was unset from one that was set, so that the variable is removed
  // again and not left behind with a value.
  ~ScopedTimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_;
  std::string old_;
};

std::string Format(const timespec& when, Level level, std::string_view msg, Attrs attrs = {}) {
  std::string out;
  FormatRecord(out, when, level, msg, attrs);
  return out;
}

// Takes the port in host order and stores it in network order, as sockaddr_in wants it. The ip
// must be dotted IPv4 text.
sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// 07:42:32 UTC on 15 December 2025. The nanoseconds show that the fraction is cut to .123.
constexpr timespec kSomeTime = {1765784552, 123456789};

struct TimeCase {
  const char* zone;
  timespec when;
  const char* time;
};

// The rows cover the edges of the time format: 999999999 ns stays .999 and does not carry into the
// next second, 5000000 ns is padded to .005, and a zero offset is written Z. St John's appears in
// winter and summer, so the offset must come from the instant shown and not from the zone alone.
const TimeCase kTimeCases[] = {
    {"UTC", kSomeTime, "2025-12-15T07:42:32.123Z"},
    {"UTC", {0, 0}, "1970-01-01T00:00:00.000Z"},
    {"UTC", {1765784552, 999999999}, "2025-12-15T07:42:32.999Z"},
    {"Asia/Kolkata", {1765784552, 5000000}, "2025-12-15T13:12:32.005+05:30"},
    {"America/St_Johns", {1765784552, 0}, "2025-12-15T04:12:32.000-03:30"},
    {"America/St_Johns", {1752000000, 42000000}, "2025-07-08T16:10:00.042-02:30"},
    // Local mean time, -03:30:52: the seconds of the offset are dropped.
    {"America/St_Johns", {-2713910400, 0}, "1883-12-31T20:29:08.000-03:30"},
};

TEST(FormatRecordTest, TimeInLocalZoneWithMillisecondsAndNoTrailingBlank) {
  for (const TimeCase& c : kTimeCases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Format(c.when, Level::kInfo, "Zarnu Companion starting"),
              std::string("time=") + c.time + " level=INFO msg=\"Zarnu Companion starting\"\n")
        << c.zone;
  }
}

TEST(FormatRecordTest, LevelNames) {
  // A level between the named ones is written as the named level below it plus the distance: 2 is
  // kInfo (0) + 2. Below kDebug (-4) the distance is negative, so -6 gives DEBUG-2.
  const struct {
    Level level;
    const char* name;
  } cases[] = {
      {Level::kDebug, "DEBUG"},           {Level::kInfo, "INFO"},
      {Level::kWarn, "WARN"},             {Level::kError, "ERROR"},
      {static_cast<Level>(2), "INFO+2"},  {static_cast<Level>(-6), "DEBUG-2"},
      {static_cast<Level>(12), "ERROR+4"},
  };
  ScopedTimeZone zone("UTC");
  for (const auto& c : cases) {
    EXPECT_EQ(Format(kSomeTime, c.level, "m"),
              std::string("time=2025-12-15T07:42:32.123Z level=") + c.name + " msg=m\n");
  }
}

TEST(FormatRecordTest, AttributesInCallOrderWithQuotedKeys) {
  ScopedTimeZone zone("UTC");
  // A repeated key is kept, not merged: both port attributes appear, each in its place.
  EXPECT_EQ(Format(kSomeTime, Level::kError, "TCP server listening",
                   {{"port", 20388}, {"from", Address("192.168.1.40", 51234)}, {"a key", "x"},
                    {"", "y"}, {"port", 1}}),
            "time=2025-12-15T07:42:32.123Z level=ERROR msg=\"TCP server listening\" port=20388 "
            "from=192.168.1.40:51234 \"a key\"=x \"\"=y port=1\n");
}

// These objects stand at namespace scope because a Value only points to an error, a map or a text.
// Temporaries inside kValueCases would be gone before the test reads them. They must also stay
// above the table, since initialization follows the order of definition and the address is copied
// from kLoopback at that moment.
const base::Error kBindError = base::Error::New("bind: address already in use");
const base::Error kNoError;
const std::string kOwnedText = "owned";
const std::map<std::string, std::string> kEnv = {
    {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}};
const std::map<std::string, std::string> kOneEntry = {{"a", "1"}};
const std::map<std::string, std::string> kEmptyMap;
const sockaddr_in kLoopback = Address("127.0.0.1", 41234);

struct ValueCase {
  Value value;
  const char* written;
};

// The smallest 64-bit number is written as a subtraction because its digits alone do not fit a
// long long. 4294967295U would come out as -1 if it passed through a 32-bit int. The entries of
// kEnv come out in key order, the map's own, whatever order they were given in.
const ValueCase kValueCases[] = {
    {"ready", "ready"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {kOwnedText, "owned"},
    {std::string_view("view"), "view"},
    {20388, "20388"},
    {-5, "-5"},
    {-9223372036854775807LL - 1, "-9223372036854775808"},
    {4294967295U, "4294967295"},
    {kBindError, "\"bind: address already in use\""},
    {kNoError, "\"\""},
    {kLoopback, "127.0.0.1:41234"},
    {kEnv, "\"map[DBUS_SESSION_BUS_ADDRESS:unix:path=/b XDG_RUNTIME_DIR:/run/user/1000]\""},
    {kOneEntry, "map[a:1]"},
    {kEmptyMap, "map[]"},
};

TEST(FormatRecordTest, EachValueKind) {
  ScopedTimeZone zone("UTC");
  for (const ValueCase& c : kValueCases) {
    EXPECT_EQ(Format(kSomeTime, Level::kInfo, "m", {{"v", c.value}}),
              std::string("time=2025-12-15T07:42:32.123Z level=INFO msg=m v=") + c.written + "\n");
  }
}

}  // namespace
}  // namespace logging
