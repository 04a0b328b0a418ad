/*
 * Turns a call's result into a GoogleTest assertion, with both Succeeded overloads passing the
 * errno they saved to NoError for the message.
 */
#include "internal/testsupport/succeeded.h"

#include <errno.h>
#include <string.h>

namespace testsupport {

::testing::AssertionResult Succeeded(long result) {
  int error = errno;
  if (result != -1) return ::testing::AssertionSuccess();
  return NoError(error);
}

::testing::AssertionResult Succeeded(const void* result) {
  int error = errno;
  if (result != nullptr) return ::testing::AssertionSuccess();
  return NoError(error);
}

::testing::AssertionResult NoError(int error) {
  if (error == 0) return ::testing::AssertionSuccess();
  // Null for a number the C library doesn't know, in which case the message says "errno" and still
  // gives the number.
  const char* name = ::strerrorname_np(error);
  return ::testing::AssertionFailure() << "failed with " << (name != nullptr ? name : "errno")
                                       << " (" << error << "): " << ::strerror(error);
}

}  // namespace testsupport
