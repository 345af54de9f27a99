// Small helpers for tests that work with real files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnello::testing {

// Writes `contents` to `path`, creating missing parent folders.
void writeFile(const std::filesystem::path& path, std::string_view contents);

// The whole content of the file at `path`.
std::string readFile(const std::filesystem::path& path);

// The whole content of the file at `path`, or the empty text when it cannot be read (yet).
std::string readFileIfPresent(const std::filesystem::path& path);

// The disk room that the file at `path` holds (its blocks, whether written or only allocated), in
// bytes; 0 when there is no file there.
std::int64_t roomHeldBy(const std::filesystem::path& path);

// Whether the file system of `folder` gives a file room ahead of its bytes (fallocate with
// FALLOC_FL_KEEP_SIZE, as ext4 and tmpfs do). Tests of that room skip where it does not.
bool allocatesRoomAhead(const std::filesystem::path& folder);
inline constexpr const char* kNoRoomAheadHere =
    "this file system gives a file no room ahead of its bytes (fallocate with KEEP_SIZE)";

// Writes an executable shell script at `path` whose body is `body` (after "#!/bin/sh").
void writeScript(const std::filesystem::path& path, std::string_view body);

// Permission bits of the item at `path` (symbolic links not followed).
unsigned permissionsOf(const std::filesystem::path& path);

// An account that is neither root nor, unless the tests run as it, the tests' own ("nobody").
inline constexpr unsigned kAnotherAccount = 65534;
// Why a test that needs an item of another account skips where giveToAnotherAccount fails.
inline constexpr const char* kNoOtherOwnerHere =
    "only root may give an item to another account (chown), and this process may not";

// Gives the item at `path` itself (a symbolic link is not followed), or with `recursive` also
// everything below it, to kAnotherAccount, keeping its group. False when this process may not.
bool giveToAnotherAccount(const std::filesystem::path& path, bool recursive = false);

// Gives `path`, and everything in it, back to this process's user, so that a test that runs
// without the capability to override permissions can change and remove what it gave away.
void takeBackFromAnotherAccount(const std::filesystem::path& path);

}  // namespace varnello::testing
