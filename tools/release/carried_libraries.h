// What an installer bundle carries beyond the desktop baseline, as the build recorded it.
#pragma once

#include <filesystem>
#include <string>

namespace varnello::release {

// The versions of the main libraries the bundle carries ("OpenSSL 3.0.19, libcurl 7.88.1,
// Qt 6.4.2"), from the listing the build writes beside them; empty for a bundle that carries none
// (a build for a system that provides them).
std::string carriedLibraryVersions(const std::filesystem::path& bundle);

// One line for the maker: the versions, and that their security fixes reach users only through a
// bundle laid out again on an updated build machine. Empty when the bundle carries nothing.
std::string carriedLibrariesLine(const std::filesystem::path& bundle);

}  // namespace varnello::release
