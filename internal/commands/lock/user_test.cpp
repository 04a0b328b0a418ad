#include "internal/commands/lock/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "internal/testsupport/test_user.h"

namespace commands {
namespace {

TEST(LookupUser, GroupsFromTheUserDatabase) {
  testsupport::TestUser user;
  ASSERT_TRUE(user.ok());
  base::Result<UserIdentity> known = LookupUser(std::to_string(user.uid()));
  ASSERT_TRUE(known.ok()) << known.error().text();
  std::vector<gid_t> groups = known.value().groups;
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(known.value().uid, user.uid());
  EXPECT_EQ(known.value().gid, user.gid());
  EXPECT_EQ(groups, (std::vector<gid_t>{std::min(user.gid(), user.extra_gid()),
                                        std::max(user.gid(), user.extra_gid())}));

  // Not in the database: the uid is its own group. Directory users' uids
  // have ten digits, up to 4294967294 ((uid_t)-1 means "unchanged").
  for (uid_t uid : {4123456u, 1827000001u, 4294967294u}) {
    base::Result<UserIdentity> unknown = LookupUser(std::to_string(uid));
    ASSERT_TRUE(unknown.ok()) << uid;
    EXPECT_EQ(unknown.value().uid, uid);
    EXPECT_EQ(unknown.value().gid, uid);
    EXPECT_EQ(unknown.value().groups, std::vector<gid_t>{});
  }
  for (const char* bad : {"", "abc", "-1", "12a", "4294967295", "99999999999"}) {
    EXPECT_EQ(LookupUser(bad).error().text(), std::string("invalid user id: ") + bad);
  }
}

}  // namespace
}  // namespace commands
