// Where a symbolic link inside a folder tree leads, judged without ever following it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnello::codesign {

// `components` joined by '/': a path relative to the tree's root ("" for the root itself).
std::string joinedPath(const std::vector<std::string>& components);

// Whether the link target `target`, of a link in the folder `linkFolder` (its components below
// the root of the tree open at `rootFd`), resolves to a place inside the tree. Links met on the
// way are expanded as the tree holds them now; a name that does not exist is taken as it reads.
// An absolute or empty target, a ".." above the root, more than 40 expansions, or an item that
// cannot be examined are outside. Reads the tree, changes nothing; any thread.
bool linkStaysInside(int rootFd, std::vector<std::string> linkFolder, std::string_view target);

}  // namespace varnello::codesign
