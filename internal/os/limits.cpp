#include "internal/os/limits.h"

namespace os {

namespace {

rlimit ReadLimit() {
  rlimit limit{};
  (void)::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

// Written once at start, before other threads; read-only afterwards.
rlimit original_limit = ReadLimit();

}  // namespace

void RaiseOpenFileLimit() {
  original_limit = ReadLimit();
  rlimit raised = original_limit;
  raised.rlim_cur = raised.rlim_max;
  // A failure leaves the original limit in place, which still works.
  (void)::setrlimit(RLIMIT_NOFILE, &raised);
}

const rlimit& OriginalOpenFileLimit() { return original_limit; }

}  // namespace os
