/*
 * Pins down the exact message texts and cause links of Error, the errno wording, and the two
 * states of Result.
 */
#include "internal/base/error.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorTest, OkHasNoTextAndNoCause) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.text(), "");
  EXPECT_TRUE(ok.cause().ok());
}

// Both wrapping forms must leave the cause reachable with its own text, free of the context or
// detail added around it.
TEST(ErrorTest, WrapFormsKeepTheCause) {
  Error cause = Error::New("exit status 1");
  Error context_first = Error::Wrap("loginctl list-sessions", cause);
  EXPECT_EQ(context_first.text(), "loginctl list-sessions: exit status 1");
  EXPECT_EQ(context_first.cause().text(), "exit status 1");

  Error detail_after = Error::WrapWithDetail(cause, "Failed to connect to bus");
  EXPECT_EQ(detail_after.text(), "exit status 1: Failed to connect to bus");
  EXPECT_EQ(detail_after.cause().text(), "exit status 1");
  // An empty detail still gets its separator: callers decide emptiness.
  EXPECT_EQ(Error::WrapWithDetail(cause, "").text(), "exit status 1: ");
}

// The C library's descriptions start with a capital, as in "Address already in use", so each row
// also checks the lowering of the first letter. PosixError then has to reuse that same text after
// its operation.
TEST(ErrorTest, ErrnoTextsAreLinuxsOwnInLowerCase) {
  struct Case {
    int errnum;
    const char* text;
  } cases[] = {
      {EADDRINUSE, "address already in use"},
      {ECONNRESET, "connection reset by peer"},
      {EMFILE, "too many open files"},
      {EACCES, "permission denied"},
      {ENOENT, "no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.errnum), c.text) << c.errnum;
  EXPECT_EQ(PosixError("bind", EADDRINUSE).text(), "bind: address already in use");
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good(7);
  // An ASSERT ends the test here on failure, because value() on a Result holding an Error would
  // throw std::bad_variant_access.
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  EXPECT_TRUE(good.error().ok());

  Result<int> bad(Error::New("no suitable network interface found"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "no suitable network interface found");
}

}  // namespace
}  // namespace base
