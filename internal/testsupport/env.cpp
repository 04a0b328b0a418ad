/*
 * Changes a variable and undoes it on destruction, keeping presence apart from text so that an
 * empty value is not restored as unset.
 */
#include "internal/testsupport/env.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* key, const char* value) : key_(key) {
  const char* old = ::getenv(key);
  had_ = old != nullptr;
  // Copied before the change, which may invalidate getenv's pointer.
  if (had_) old_ = old;
  if (value != nullptr) {
    ::setenv(key, value, 1);
  } else {
    ::unsetenv(key);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(key_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(key_.c_str());
  }
}

}  // namespace testsupport
