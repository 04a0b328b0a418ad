#include <gtest/gtest.h>

#include "ctl/scan.h"

namespace ctl {
namespace {

// The limit counts descriptor numbers; the scan needs two besides its window.
TEST(ScanWindowTest, FitsTheDescriptorsLeft) {
  struct Case {
    uint64_t limit;
    size_t open;
    std::string window;  // or the error
  } cases[] = {
      {1024, 3, "256"},
      {UINT64_MAX, 3, "256"},  // unlimited
      {261, 3, "256"},
      {260, 3, "255"},
      {64, 3, "59"},
      {16, 5, "9"},
      {6, 3, "1"},
      {5, 3, "scan: too few descriptors: the open-file limit is 5 and 3 are open"},
      {3, 3, "scan: too few descriptors: the open-file limit is 3 and 3 are open"},
  };
  for (const Case& c : cases) {
    base::Result<size_t> got = WindowWithin(c.limit, c.open, kScanWindow);
    EXPECT_EQ(got.ok() ? std::to_string(got.value()) : got.error().text(), c.window) << c.limit << " " << c.open;
  }
}

}  // namespace
}  // namespace ctl
