/*
 * Checks the exact failure text for both result kinds and for a bare error number, then that
 * ordinary successful results pass even with a stale errno.
 */
#include "internal/testsupport/succeeded.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/os/fd.h"

namespace testsupport {
namespace {

TEST(Succeeded, NamesTheErrnoOfAFailedCall) {
  ::testing::AssertionResult made = Succeeded(::mkdir("/nonexistent-zarnu/dir", 0700));
  EXPECT_FALSE(made);
  EXPECT_STREQ(made.message(), "failed with ENOENT (2): No such file or directory");

  // No call runs here, so errno is planted by hand for the null pointer to report.
  errno = EACCES;
  ::testing::AssertionResult found = Succeeded(static_cast<const void*>(nullptr));
  EXPECT_FALSE(found);
  EXPECT_STREQ(found.message(), "failed with EACCES (13): Permission denied");
  // errno may still be EACCES from above; the message must follow the argument instead.
  EXPECT_STREQ(NoError(EPERM).message(), "failed with EPERM (1): Operation not permitted");
}

TEST(Succeeded, PassesWhateverAWorkingCallReturns) {
  errno = EBADF;  // left over from an earlier call: no failure of this one
  int fds[2];
  ASSERT_TRUE(Succeeded(::pipe2(fds, O_CLOEXEC)));  // 0
  os::OwnFd read_end(fds[0]), write_end(fds[1]);
  EXPECT_TRUE(Succeeded(::write(write_end.get(), "x", 1)));  // a count
  os::OwnFd copy(::fcntl(read_end.get(), F_DUPFD_CLOEXEC, 0));
  EXPECT_TRUE(Succeeded(copy.get()));  // a descriptor
  // Only the pointer counts, so an empty string passes as well.
  EXPECT_TRUE(Succeeded(static_cast<const void*>("")));
  EXPECT_TRUE(NoError(0));
}

}  // namespace
}  // namespace testsupport
