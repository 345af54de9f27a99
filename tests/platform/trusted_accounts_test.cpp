#include "platform/trusted_accounts.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/trusted_folder.h"

namespace varnello::platform {
namespace {

constexpr uid_t kUser = 1000;
constexpr gid_t kGroup = 1000;

// Account databases that hold what a case says.
AccountDatabase database(std::optional<AccountRecord> user,
                         std::optional<std::vector<std::string>> members,
                         std::optional<std::vector<AccountRecord>> others) {
  return {
      .account = [user](uid_t uid) { return user && user->uid == uid ? user : std::nullopt; },
      .groupMembers = [members](gid_t group) { return group == kGroup ? members : std::nullopt; },
      .everyAccount = [user, others]() -> std::optional<std::vector<AccountRecord>> {
        if (!others) {
          return std::nullopt;
        }
        auto every = *others;
        if (user) {
          every.push_back(*user);
        }
        return every;
      },
  };
}

TEST(TrustedAccounts, APrivateGroupIsTheUsersPrimaryGroupWithNobodyElseInIt) {
  const AccountRecord alice{.name = "alice", .uid = kUser, .primaryGroup = kGroup};
  const AccountRecord bob{.name = "bob", .uid = 1001, .primaryGroup = kGroup};
  const AccountRecord alias{.name = "alice2", .uid = kUser, .primaryGroup = kGroup};
  const AccountRecord elsewhere{.name = "carol", .uid = 1002, .primaryGroup = 1002};
  auto otherPrimary = alice;
  otherPrimary.primaryGroup = 100;
  using Names = std::vector<std::string>;
  using Records = std::vector<AccountRecord>;
  const struct {
    const char* name;
    AccountDatabase database;
    bool isPrivate;
  } cases[] = {
      {"nobody else", database(alice, Names{}, Records{elsewhere}), true},
      {"the user listed as its own member", database(alice, Names{"alice"}, Records{}), true},
      {"the user's second name for the same account", database(alice, Names{}, Records{alias}),
       true},
      {"another member listed", database(alice, Names{"bob"}, Records{}), false},
      {"the user and another member listed", database(alice, Names{"alice", "bob"}, Records{}),
       false},
      {"another account's primary group too", database(alice, Names{}, Records{bob}), false},
      {"not the user's primary group", database(otherPrimary, Names{}, Records{}), false},
      {"a group the group database does not know", database(alice, std::nullopt, Records{}), false},
      {"a user the password database does not know", database(std::nullopt, Names{}, Records{}),
       false},
      {"a password database that cannot be listed", database(alice, Names{}, std::nullopt), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPrivateGroup(kGroup, kUser, c.database), c.isPrivate) << c.name;
  }
}

// What a child process that entered a user namespace with the map `map` (written by this
// process, which may map any of its identities) and then became `uid` finds: whether it has an
// unmapped owner, and whether "/" is a trusted folder. None when the machine refuses it.
std::optional<std::pair<bool, bool>> inUserNamespace(const std::string& map, uid_t uid) {
  int ready[2];
  int go[2];
  int answer[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(answer) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    const bool entered = ::setresuid(uid, uid, uid) == 0 && ::unshare(CLONE_NEWUSER) == 0;
    byte = entered ? 'u' : 'x';
    (void)::write(ready[1], &byte, 1);
    if (!entered || ::read(go[0], &byte, 1) != 1) {
      ::_exit(1);
    }
    const auto owners = trustedOwnersOfThisProcess();
    const TrustedAccounts accounts{.owners = owners, .isPrivateGroup = {}};
    const char found[2] = {owners.unmappedOwner ? '1' : '0',
                           openTrustedFolder("/", accounts) ? '1' : '0'};
    (void)::write(answer[1], found, 2);
    ::_exit(0);
  }
  char byte = 0;
  std::optional<std::pair<bool, bool>> result;
  if (child > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'u') {
    std::ofstream(("/proc/" + std::to_string(child) + "/uid_map").c_str()) << map << std::flush;
    byte = 'g';
    char found[2] = {};
    if (::write(go[1], &byte, 1) == 1 && ::read(answer[0], found, 2) == 2) {
      result = std::pair(found[0] == '1', found[1] == '1');
    }
  }
  for (const int fd : {ready[0], ready[1], go[0], go[1], answer[0], answer[1]}) {
    ::close(fd);
  }
  if (child > 0) {
    ::waitpid(child, nullptr, 0);
  }
  return result;
}

// Inside a user namespace that does not map root, as the end-to-end suite's for an ordinary
// user, the kernel shows root's folders under the overflow id: they still count as root's.
TEST(TrustedAccounts, RootsFoldersCountInAUserNamespaceThatDoesNotMapRoot) {
  const uid_t user = ::geteuid() == 0 ? kUser : ::geteuid();
  const auto hidden =
      inUserNamespace(std::to_string(user) + " " + std::to_string(user) + " 1", user);
  if (!hidden) {
    GTEST_SKIP() << "this machine refuses a user namespace";
  }
  EXPECT_EQ(*hidden, std::pair(true, true));
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root may map root into a user namespace";
  }
  // Root mapped, the overflow id is an owner outside that is not root.
  const auto mapped = inUserNamespace("0 0 1\n1000 1000 1", 0);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, std::pair(false, true));
}

}  // namespace
}  // namespace varnello::platform
