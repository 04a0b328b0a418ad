#include "internal/commands/lock/user.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace commands {

namespace {

std::optional<uid_t> ParseUid(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 means "unchanged" to setuid.
  if (value >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(value);
}

base::Result<std::vector<gid_t>> GroupsOf(const char* user, gid_t gid) {
  std::vector<gid_t> groups;
  int count = 32;
  for (int attempt = 0; attempt < 4; ++attempt) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user, gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
  }
  return base::Error::New("getgrouplist: too many groups");
}

}  // namespace

base::Result<UserIdentity> LookupUser(const std::string& uid_text) {
  std::optional<uid_t> uid = ParseUid(uid_text);
  if (!uid) return base::Error::New("invalid user id: " + uid_text);
  UserIdentity who;
  who.uid = *uid;
  who.gid = who.uid;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(who.uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr && (rc == 0 || rc == ENOENT || rc == ESRCH)) return who;
  if (rc != 0) return base::PosixError("getpwuid_r", rc);
  who.gid = entry.pw_gid;
  base::Result<std::vector<gid_t>> groups = GroupsOf(entry.pw_name, entry.pw_gid);
  if (!groups.ok()) return groups.error();
  who.groups = groups.value();
  return who;
}

}  // namespace commands
