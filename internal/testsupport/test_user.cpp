#include "internal/testsupport/test_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "internal/testsupport/netns.h"

namespace testsupport {

TestUser::TestUser() {
  std::string suffix = std::to_string(::getpid());
  name_ = "cmdu" + suffix;
  extra_group_ = "cmdg" + suffix;
  // Other tests may hold the user database's lock for a moment.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::getgrnam(extra_group_.c_str()) == nullptr) Sh("/usr/sbin/groupadd " + extra_group_);
    if (::getpwnam(name_.c_str()) == nullptr) {
      Sh("/usr/sbin/useradd -M -U -s /usr/sbin/nologin -G " + extra_group_ + " " + name_);
    }
    const passwd* user = ::getpwnam(name_.c_str());
    const group* extra = ::getgrnam(extra_group_.c_str());
    if (user != nullptr && extra != nullptr) {
      uid_ = user->pw_uid;
      gid_ = user->pw_gid;
      extra_gid_ = extra->gr_gid;
      return;
    }
    ::sleep(1);
  }
}

TestUser::~TestUser() {
  for (int attempt = 0; attempt < 10 && ::getpwnam(name_.c_str()) != nullptr; ++attempt) {
    if (Sh("/usr/sbin/userdel " + name_).status != 0) ::sleep(1);
  }
  for (int attempt = 0; attempt < 10 && ::getgrnam(extra_group_.c_str()) != nullptr; ++attempt) {
    if (Sh("/usr/sbin/groupdel " + extra_group_).status != 0) ::sleep(1);
  }
}

}  // namespace testsupport
