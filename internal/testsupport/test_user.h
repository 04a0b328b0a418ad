// Test support: a throwaway system user with its own primary group and one
// supplementary group, both made for the test (useradd, groupadd: needs
// root) and removed on destruction.
//
// The names carry the test process's pid, so tests in other processes get
// users of their own. Test code only; one thread uses an instance.
#ifndef ZARNU_TESTSUPPORT_TEST_USER_H_
#define ZARNU_TESTSUPPORT_TEST_USER_H_

#include <sys/types.h>

#include <string>

namespace testsupport {

class TestUser {
 public:
  TestUser();
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  // False when the user could not be made.
  bool ok() const { return uid_ != 0; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  gid_t extra_gid() const { return extra_gid_; }

 private:
  std::string name_;
  std::string extra_group_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  gid_t extra_gid_ = 0;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_TEST_USER_H_
