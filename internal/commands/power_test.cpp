#include "internal/commands/power.h"

#include <stdint.h>

#include <gtest/gtest.h>

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/log_capture.h"

namespace commands {
namespace {

using testsupport::ReadLines;

// A fake systemctl writing one argument a line, and loginctl and no lock
// tools, so that a lock can only fail.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFakeLoginctl(dir_.path());
    testsupport::WriteFile(dir_.path(), "list", "");
    Systemctl("exit 0");
  }
  void Systemctl(const std::string& then) {
    testsupport::WriteFakeProgram(dir_.path(), "systemctl",
                                  "for a in \"$@\"; do echo \"$a\"; done > \"$D/systemctl.args\"\n" + then);
  }
  std::vector<std::string> SystemctlArgs() const { return ReadLines(dir_.path() + "/systemctl.args"); }

  testsupport::TempDir dir_{0755};
  testsupport::ScopedEnv path_{"PATH", dir_.path().c_str()};
  testsupport::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  testsupport::LogCapture log_;
};

TEST_F(ExecuteTest, SystemctlActions) {
  const struct {
    PowerCommand cmd;
    std::vector<std::string> args;
    const char* record;
  } cases[] = {
      {Shutdown, {"poweroff", "-i"}, R"(level=INFO msg="Executing shutdown")"},
      {Reboot, {"reboot", "-i"}, R"(level=INFO msg="Executing reboot")"},
      {Sleep, {"suspend", "-i"}, R"(level=INFO msg="Executing sleep")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    testsupport::LogCapture log;
    EXPECT_TRUE(Execute(c.cmd).ok());
    EXPECT_EQ(SystemctlArgs(), c.args);
    EXPECT_EQ(log.Records(), std::vector<std::string>{c.record});
  }
}

TEST_F(ExecuteTest, SystemctlFailureCarriesItsOutput) {
  Systemctl("echo 'Failed to suspend system: Sleep verb not supported' >&2; exit 1");
  EXPECT_EQ(Execute(Sleep).text(), "exit status 1: Failed to suspend system: Sleep verb not supported");
  testsupport::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(Execute(Shutdown).text(), "exec: \"systemctl\": executable file not found in $PATH");
}

TEST_F(ExecuteTest, LockRunsTheLockSequenceAndNoSystemctl) {
  EXPECT_EQ(Execute(Lock).text(), "could not lock session: all methods failed");
  EXPECT_EQ(ReadLines(dir_.path() + "/calls"),
            (std::vector<std::string>{"loginctl list-sessions --no-legend", "loginctl lock-sessions"}));
  EXPECT_EQ(log_.Records(),
            (std::vector<std::string>{
                R"(level=INFO msg="Executing lock")",
                R"(level=WARN msg="lockSession: could not find graphical session" err="no active graphical session found")"}));
}

TEST_F(ExecuteTest, UnknownCodesFailWithoutARecord) {
  const struct {
    PowerCommand cmd;
    const char* want;
  } cases[] = {
      {4, "unknown power command: 4"},
      {-1, "unknown power command: -1"},
      {INT64_MIN, "unknown power command: -9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Execute(c.cmd).text(), c.want);
  EXPECT_EQ(log_.Records(), std::vector<std::string>{});
  EXPECT_EQ(ReadLines(dir_.path() + "/calls"), std::vector<std::string>{});
}

}  // namespace
}  // namespace commands
