// Folders that a process makes for a while under a name of its own, a fixed prefix and a fresh
// UUID, and that stay behind when it is killed: how to find them and how to remove them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {

// Whether `name` is exactly `prefix` followed by a UUID's 36-character text form (hex digits of
// either case in groups of 8-4-4-4-12), nothing before or after.
bool isLeftoverFolderName(std::string_view name, std::string_view prefix) noexcept;

// The names in the folder open at `folder` that isLeftoverFolderName accepts and that name a
// folder itself: a symbolic link, a file or any other item of such a name is left out. Empty when
// the folder cannot be read. Blocks; any thread.
std::vector<std::string> leftoverFoldersIn(int folder, std::string_view prefix) noexcept;

// Removes everything inside the folder open at `fd`, relative to it, so that no path is resolved
// again and no symbolic link is followed (a link goes as itself). Errors are ignored and leave
// the rest. Blocks; any thread.
void removeFolderContents(int fd) noexcept;

// Removes the folder `name` in the folder open at `parent`, with everything in it, as above; a
// symbolic link of that name is not followed and stays.
void removeFolderAt(int parent, const std::string& name) noexcept;

}  // namespace varnello::platform
