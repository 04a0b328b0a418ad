/*
 * Pins the exact text and JSON lines made from hand-built findings, and the exit status for lists
 * of them.
 */
#include "ctl/doctor/finding.h"

#include <gtest/gtest.h>

namespace doctor {
namespace {

TEST(FindingTest, TextLineShowsVerdictFactAndRemedyOnOneLine) {
  EXPECT_EQ(FormatText({"port", Verdict::kOk, "served by zarnu-companion.service", ""}),
            "ok   port: served by zarnu-companion.service\n");
  EXPECT_EQ(FormatText({"wake", Verdict::kWarn, "eth0 wakes on nothing", "systemctl enable x"}),
            "warn wake: eth0 wakes on nothing -> systemctl enable x\n");
  // A program's name from /proc can hold anything; it must not end the line.
  EXPECT_EQ(FormatText({"port", Verdict::kFail, "held by a\nb", ""}), "fail port: held by a\\x0ab\n");
}

TEST(FindingTest, JsonObjectPerFinding) {
  // The quotes inside the fact must come out escaped, or the line would not parse as JSON.
  EXPECT_EQ(FormatJson({"lock", Verdict::kFail, "no \"locker\"", "install one"}),
            "{\"check\":\"lock\",\"verdict\":\"fail\",\"fact\":\"no \\\"locker\\\"\","
            "\"remedy\":\"install one\"}\n");
}

TEST(FindingTest, ExitStatusFailsOnlyOnAFailure) {
  EXPECT_EQ(ExitStatus({}), 0);
  // A warning alone keeps the status at 0; one failure beside an ok makes it 1.
  EXPECT_EQ(ExitStatus({{"a", Verdict::kOk, "x", ""}, {"b", Verdict::kWarn, "y", "z"}}), 0);
  EXPECT_EQ(ExitStatus({{"a", Verdict::kOk, "x", ""}, {"b", Verdict::kFail, "y", "z"}}), 1);
}

}  // namespace
}  // namespace doctor
