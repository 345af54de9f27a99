// Where the release tool finds what its own build made: the installer bundle (with the utilities
// it carries) in a folder named relative to the tool's executable, the same in the build tree
// (build/<preset>/bin and build/<preset>/lib/varnello) and under an installation prefix
// (<prefix>/bin and <prefix>/lib/varnello).
#pragma once

#include <filesystem>

#include "release/release_tool.h"

namespace varnello::release {

// The installer bundle of the build whose release tool is `releaseTool`, and the package and
// code-signing utilities and the proxy helper that installer runs (the trust fields are left
// empty). Only computes
// paths; nothing is checked here.
ToolPaths toolsOfBuild(const std::filesystem::path& releaseTool);

// The same for the running executable. Blocks (reads /proc/self/exe).
ToolPaths toolsOfThisBuild();

}  // namespace varnello::release
