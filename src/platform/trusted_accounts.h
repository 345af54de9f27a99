// The accounts that may change what this user trusts: the user and root, and nobody else. An
// installed app, or a folder on the way to it, that any other account could change (as its
// owner, or through a group or others' write permission) is not this user's to trust, as sshd's
// StrictModes and sudo's secure path judge a path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varnello::platform {

// The owners whose items nobody else can change behind the user's back.
struct TrustedOwners {
  // The account the process runs as (its effective user).
  uid_t user = 0;
  // The id under which the kernel shows every owner that this process's user namespace does not
  // map (the overflow id), when that namespace leaves out the root of the namespace around it:
  // root's own items (the system's folders) then show under this id, and cannot be told apart
  // from those of the other accounts that the namespace's maker chose not to map. None outside
  // a user namespace, and none where the overflow id is an account mapped into it.
  std::optional<uid_t> unmappedOwner;

  // Whether `owner` is root (or, in such a namespace, the unmapped owner that stands for root).
  bool isRoot(uid_t owner) const noexcept {
    return owner == 0 || (unmappedOwner && owner == *unmappedOwner);
  }
  // Whether an item that `owner` owns can be changed by nobody but the user and root.
  bool contains(uid_t owner) const noexcept { return owner == user || isRoot(owner); }
};

// The trusted owners of this process, from its effective user and its user namespace's map
// (/proc/self/uid_map and the kernel's overflow id; an unreadable map counts as no namespace).
// Never throws; blocks briefly (reads /proc).
TrustedOwners trustedOwnersOfThisProcess() noexcept;

// The trusted owners, and whether a folder's group may write it without any other account
// being able to.
struct TrustedAccounts {
  TrustedOwners owners;
  // Whether `group` is the user's own private group: no account but the user is in it.
  std::function<bool(gid_t group)> isPrivateGroup;
};

// The real answers for this process: trustedOwnersOfThisProcess() and isPrivateGroup() against
// the system's account databases. Never throws.
TrustedAccounts trustedAccountsOfThisProcess() noexcept;

// One record of the password database.
struct AccountRecord {
  std::string name;
  uid_t uid = 0;
  gid_t primaryGroup = 0;
};

// The account databases, as far as a private group is judged by them. Each answer is none when
// the entry does not exist or the database cannot be read.
struct AccountDatabase {
  // The password database's record of `uid`.
  std::function<std::optional<AccountRecord>(uid_t uid)> account;
  // The member names that the group database lists for `group`.
  std::function<std::optional<std::vector<std::string>>(gid_t group)> groupMembers;
  // Every record of the password database.
  std::function<std::optional<std::vector<AccountRecord>>()> everyAccount;
};

// The system's databases through the C library (NSS: files, LDAP, SSSD…). `everyAccount`
// enumerates with getpwent_r, whose position is shared by the whole process: no other thread
// may enumerate the password database meanwhile. Blocks (a network directory may answer slowly).
AccountDatabase systemAccountDatabase();

// Whether `group` is the private group of the account `user`, the one that Debian's, Ubuntu's
// and Fedora's account tools give every user (and with umask 002 the group of the folders the
// user makes): it is that account's primary group, the group database lists no member for it
// other than that account's own name, and no other record of the password database has it as
// primary group. Then no other account is in the group, and its write permission lets nobody but
// the user write. A group that any database cannot answer for is not private. Never throws;
// blocks (see systemAccountDatabase).
bool isPrivateGroup(gid_t group, uid_t user, const AccountDatabase& database) noexcept;

}  // namespace varnello::platform
