#include "internal/testsupport/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {
namespace {

TEST(WithoutTimeTest, CutsTheTimeThatOpensALine) {
  EXPECT_EQ(WithoutTime("time=2026-12-15T06:42:32.123+01:00 level=INFO msg=m"), "level=INFO msg=m");
  EXPECT_EQ(WithoutTime("level=INFO msg=\"time= stays\""), "level=INFO msg=\"time= stays\"");
  EXPECT_EQ(WithoutTime("time=alone"), "time=alone");
  EXPECT_EQ(WithoutTime(""), "");
}

TEST(WithoutTimeTest, LogRecordsAreItsLinesEachWithoutTime) {
  const std::string log = "time=t1 level=INFO msg=a\ntime=t2 level=ERROR msg=b error=x\n";
  const std::vector<std::string> records = {"level=INFO msg=a", "level=ERROR msg=b error=x"};
  EXPECT_EQ(LogRecords(log), records);
  EXPECT_EQ(WithoutTime(std::vector<std::string>{"time=t1 level=INFO msg=a",
                                                 "time=t2 level=ERROR msg=b error=x"}),
            records);
  EXPECT_EQ(LogRecords(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace testsupport
