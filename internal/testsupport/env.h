// Test support: one variable of the process environment set or unset for a
// scope, and put back as it was on destruction.
//
// A ScopedEnv owns the variable's old value until it puts it back. The
// environment is the whole process's: tests that change it must not run
// threads that read it meanwhile. Test code only.
#ifndef ZARNU_TESTSUPPORT_ENV_H_
#define ZARNU_TESTSUPPORT_ENV_H_

#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  ScopedEnv(const char* key, const char* value);  // null value: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string key_;
  bool had_ = false;
  std::string old_;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_ENV_H_
