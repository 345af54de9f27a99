#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/trusted_accounts.h"

namespace varnello::platform {
namespace {

// One line of a user namespace's id map: ids [inside, inside + count) stand for
// [outside, outside + count) of the namespace around it.
struct IdRange {
  std::uint64_t inside = 0;
  std::uint64_t outside = 0;
  std::uint64_t count = 0;
};

std::optional<std::vector<IdRange>> readIdMap(const char* file) {
  std::ifstream in(file);
  if (!in) {
    return std::nullopt;
  }
  std::vector<IdRange> ranges;
  IdRange range;
  while (in >> range.inside >> range.outside >> range.count) {
    ranges.push_back(range);
  }
  return ranges;
}

std::optional<uid_t> overflowId() {
  std::ifstream in("/proc/sys/kernel/overflowuid");
  std::uint64_t id = 0;
  if (!(in >> id)) {
    return std::nullopt;
  }
  return static_cast<uid_t>(id);
}

// A lookup buffer of the size the system suggests, grown for as long as an entry does not fit.
template <typename Entry, typename Lookup>
std::optional<Entry> lookUp(int sizeName, std::vector<char>& buffer, const Lookup& lookup) {
  const long suggested = ::sysconf(sizeName);
  buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  Entry entry{};
  Entry* found = nullptr;
  int result = 0;
  while ((result = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry;
}

AccountRecord recordOf(const passwd& entry) {
  return {.name = entry.pw_name ? entry.pw_name : "",
          .uid = entry.pw_uid,
          .primaryGroup = entry.pw_gid};
}

std::optional<std::vector<AccountRecord>> everySystemAccount() {
  std::vector<AccountRecord> accounts;
  std::vector<char> buffer(16384);
  ::setpwent();
  int result = 0;
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != 0 || found == nullptr) {
      break;
    }
    accounts.push_back(recordOf(entry));
  }
  ::endpwent();
  // ENOENT is the end of the database; anything else leaves it unread.
  if (result != 0 && result != ENOENT) {
    return std::nullopt;
  }
  return accounts;
}

}  // namespace

TrustedOwners trustedOwnersOfThisProcess() noexcept {
  TrustedOwners owners{.user = ::geteuid()};
  try {
    const auto map = readIdMap("/proc/self/uid_map");
    const auto overflow = overflowId();
    if (!map || !overflow) {
      return owners;
    }
    const auto maps = [&](auto IdRange::*side, std::uint64_t id) {
      return std::any_of(map->begin(), map->end(), [&](const IdRange& range) {
        return id >= range.*side && id - range.*side < range.count;
      });
    };
    if (!maps(&IdRange::outside, 0) && !maps(&IdRange::inside, *overflow)) {
      owners.unmappedOwner = *overflow;
    }
  } catch (...) {
    // Out of memory for the map: no namespace is assumed, which trusts less, not more.
  }
  return owners;
}

TrustedAccounts trustedAccountsOfThisProcess() noexcept {
  const auto owners = trustedOwnersOfThisProcess();
  return {.owners = owners, .isPrivateGroup = [user = owners.user](gid_t group) {
            return isPrivateGroup(group, user, systemAccountDatabase());
          }};
}

AccountDatabase systemAccountDatabase() {
  return {
      .account = [](uid_t uid) -> std::optional<AccountRecord> {
        std::vector<char> buffer;
        const auto entry = lookUp<passwd>(_SC_GETPW_R_SIZE_MAX, buffer,
                                          [uid](passwd* e, char* b, std::size_t n, passwd** f) {
                                            return ::getpwuid_r(uid, e, b, n, f);
                                          });
        return entry ? std::optional(recordOf(*entry)) : std::nullopt;
      },
      .groupMembers = [](gid_t group) -> std::optional<std::vector<std::string>> {
        std::vector<char> buffer;
        const auto entry = lookUp<::group>(
            _SC_GETGR_R_SIZE_MAX, buffer, [group](::group* e, char* b, std::size_t n, ::group** f) {
              return ::getgrgid_r(group, e, b, n, f);
            });
        if (!entry) {
          return std::nullopt;
        }
        std::vector<std::string> members;
        for (char** member = entry->gr_mem; member && *member; ++member) {
          members.emplace_back(*member);
        }
        return members;
      },
      .everyAccount = everySystemAccount,
  };
}

bool isPrivateGroup(gid_t group, uid_t user, const AccountDatabase& database) noexcept {
  try {
    const auto account = database.account(user);
    if (!account || account->primaryGroup != group) {
      return false;
    }
    // Supplementary members are listed by name; the user's own name is no other member.
    const auto members = database.groupMembers(group);
    if (!members || std::any_of(members->begin(), members->end(),
                                [&](const std::string& name) { return name != account->name; })) {
      return false;
    }
    // Primary members are not listed in the group database at all, only in the password one.
    const auto accounts = database.everyAccount();
    return accounts && std::none_of(accounts->begin(), accounts->end(), [&](const auto& other) {
             return other.primaryGroup == group && other.uid != user;
           });
  } catch (...) {
    return false;
  }
}

}  // namespace varnello::platform
