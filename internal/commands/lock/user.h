// The identity a lock program takes to reach a session user's bus: a user's
// session bus refuses every other user, root included.
//
// Reads the user database through NSS (getpwuid_r, getgrouplist), so a
// directory user (SSSD, FreeIPA) is found as a local one. No shared state of
// its own; safe from any thread as far as NSS is.
#ifndef ZARNU_COMMANDS_LOCK_USER_H_
#define ZARNU_COMMANDS_LOCK_USER_H_

#include <string>

#include "internal/base/error.h"
#include "internal/commands/runner/spawn.h"

namespace commands {

// The identity of a numeric user ID given as text: its primary group and
// supplementary groups from the user database, or the uid as gid and no
// supplementary groups when the database has no such user.
// Error: "invalid user id: TEXT", or the lookup's failure.
base::Result<UserIdentity> LookupUser(const std::string& uid);

}  // namespace commands

#endif  // ZARNU_COMMANDS_LOCK_USER_H_
