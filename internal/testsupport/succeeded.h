// Test support: a system call's outcome as a GoogleTest assertion that names
// errno when the call failed, e.g.
//
//   ASSERT_TRUE(testsupport::Succeeded(::mkdir(path, 0700))) << path;
//
// fails with "failed with ENOENT (2): No such file or directory". Succeeded()
// takes what a call returns that reports failure as -1 with errno (a
// descriptor, a count or 0), or as a null pointer with errno, and reads errno
// before anything else can change it; NoError() takes the error number that
// pthread_* calls return instead.
// A descriptor from a helper that sets errno on failure works the same:
// Succeeded(fd.get()). Owns nothing; test code only; any thread.
#ifndef ZARNU_TESTSUPPORT_SUCCEEDED_H_
#define ZARNU_TESTSUPPORT_SUCCEEDED_H_

#include <gtest/gtest.h>

namespace testsupport {

::testing::AssertionResult Succeeded(long result);
::testing::AssertionResult Succeeded(const void* result);
::testing::AssertionResult NoError(int error);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_SUCCEEDED_H_
